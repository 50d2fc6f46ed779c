/*
 * Checks ParseFrequency in both directions. Every accepted text must give an exact count of
 * microhertz and a canonical String(), and every rejected text must give one exact error message.
 * The rows run one after another, and each failure carries its input text, so the broken row can
 * be found.
 */
#include <gtest/gtest.h>

#include "hardware/freq.h"

namespace {

using hardware::Frequency;
using hardware::ParseFrequency;

// The shown column tests normalisation. Needless zeros and fractions are dropped, and the largest
// prefix that still gives a whole number is chosen: "1000kHz" prints as "1MHz", "0.5Hz" as
// "500mHz", and both "7uHz" and "7µHz" print with µ.
TEST(ParseFrequency, AcceptsNumbersWithAPrefixAndHz) {
  struct Case {
    std::string text;
    int64_t micro;
    std::string shown;
  } cases[] = {
      {"800kHz", 800'000'000'000, "800kHz"},
      {"4MHz", 4'000'000'000'000, "4MHz"},
      {"75MHz", 75'000'000'000'000, "75MHz"},
      {"1.5MHz", 1'500'000'000'000, "1.5MHz"},
      {"100Hz", 100'000'000, "100Hz"},
      {"3.3MHz", 3'300'000'000'000, "3.3MHz"},
      {"1GHz", 1'000'000'000'000'000, "1GHz"},
      {"0.5Hz", 500'000, "500mHz"},
      {"250mHz", 250'000, "250mHz"},
      {"7\u00b5Hz", 7, "7\u00b5Hz"},
      {"7uHz", 7, "7\u00b5Hz"},
      {"1000kHz", 1'000'000'000'000, "1MHz"},
      {"2.000MHz", 2'000'000'000'000, "2MHz"},
      {".5kHz", 500'000'000, "500Hz"},
      {"12.kHz", 12'000'000'000, "12kHz"},
      {"0.000001Hz", 1, "1\u00b5Hz"},
  };
  for (const auto& c : cases) {
    auto f = ParseFrequency(c.text);
    // ASSERT rather than EXPECT, so a failed parse ends the test before f is dereferenced on the
    // next two lines.
    ASSERT_TRUE(f) << c.text << ": " << f.error().Message();
    EXPECT_EQ(f->MicroHertz(), c.micro) << c.text;
    EXPECT_EQ(f->String(), c.shown) << c.text;
  }
  EXPECT_EQ(ParseFrequency("4MHz")->Hertz(), 4'000'000);
  EXPECT_EQ(Frequency::KiloHertz(800), *ParseFrequency("800kHz"));
}

// The unit suffix is what fails first in these messages. "800", the empty text and the lowercase
// "4mhz" all get the Hz message, while "4 MHz" and "4KHz" get past it and fail on their prefix.
// "0.0000001Hz" is a tenth of the 1µHz step.
TEST(ParseFrequency, RejectsAnythingElseWithAClearMessage) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", R"(invalid frequency "": the unit must be Hz, as in 800kHz or 4MHz)"},
      {"800", R"(invalid frequency "800": the unit must be Hz, as in 800kHz or 4MHz)"},
      {"4mhz", R"(invalid frequency "4mhz": the unit must be Hz, as in 800kHz or 4MHz)"},
      {"4 MHz", R"(invalid frequency "4 MHz": unknown metric prefix " ")"},
      {"4KHz", R"(invalid frequency "4KHz": unknown metric prefix "K")"},
      {"4TzHz", R"(invalid frequency "4TzHz": not a positive decimal number)"},
      {"Hz", R"(invalid frequency "Hz": missing number)"},
      {"MHz", R"(invalid frequency "MHz": missing number)"},
      {"-4MHz", R"(invalid frequency "-4MHz": not a positive decimal number)"},
      {"+4MHz", R"(invalid frequency "+4MHz": not a positive decimal number)"},
      {"1.2.3MHz", R"(invalid frequency "1.2.3MHz": not a positive decimal number)"},
      {".MHz", R"(invalid frequency ".MHz": not a positive decimal number)"},
      {"1e6Hz", R"(invalid frequency "1e6Hz": not a positive decimal number)"},
      {"0Hz", R"(invalid frequency "0Hz": must be above zero)"},
      {"0.0MHz", R"(invalid frequency "0.0MHz": must be above zero)"},
      {"0.0000001Hz", "invalid frequency \"0.0000001Hz\": finer than 1\u00b5Hz"},
      {"10000000GHz", R"(invalid frequency "10000000GHz": out of range)"},
      {"99999999999999999999Hz", R"(invalid frequency "99999999999999999999Hz": out of range)"},
  };
  for (const auto& c : cases) {
    auto f = ParseFrequency(c.text);
    // gtest evaluates the streamed f->String() only when the assertion fails, which is exactly
    // when f holds a value.
    ASSERT_FALSE(f) << c.text << " parsed as " << f->String();
    EXPECT_EQ(f.error().Message(), c.message);
  }
}

}  // namespace
