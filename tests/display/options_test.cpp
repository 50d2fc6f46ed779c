/*
 * Tests the display option parsers (ParseRotation, ParseI2CAddress, ParseSize) and the pin helpers
 * (LookupPinOut, CheckPinRoles). Each call returns a result holding either the value or an error,
 * and the tests compare the error's Message() text exactly. The pin tests create a fake board and
 * add pins to it before any lookup, because lookups only find pins that were added to that board.
 */
#include <gtest/gtest.h>

#include "display/options.h"
#include "hardware/fake/fake.h"

namespace {

// Rotation words match in any case, and the empty string means no rotation. Each rotation also has
// a number spelling and a word spelling.
TEST(ParseRotation, WordsInAnyCase) {
  struct Case {
    std::string text;
    display::Rotation want;
  } cases[] = {
      {"", display::NoRotation},   {"no", display::NoRotation},  {"NONE", display::NoRotation},
      {"90", display::Rotate90},   {"CW", display::Rotate90},    {"Right", display::Rotate90},
      {"180", display::Rotate180}, {"Flip", display::Rotate180}, {"270", display::Rotate270},
      {"ccw", display::Rotate270}, {"Left", display::Rotate270},
  };
  for (const auto& c : cases) {
    auto r = display::ParseRotation(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // Fixes the enum's numbering (Rotate90 is 1 and Rotate270 is 3), so changing those values stops
  // this test from building.
  static_assert(display::Rotate90 == 1 && display::Rotate270 == 3);
}

// Any other text fails, including text with leading or trailing spaces or a sign. The message
// quotes the input exactly as given.
TEST(ParseRotation, OtherWordsFailWithTheTextAsGiven) {
  for (std::string bad : {"0", "360", "Upside", " cw", "cw ", "-90", "ΩMEGA"}) {
    auto r = display::ParseRotation(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid rotation \"" + bad + "\"");
  }
  // Quoting escapes an embedded double quote with a backslash, so a"b becomes "a\"b".
  EXPECT_EQ(display::ParseRotation("a\"b").error().Message(), R"(invalid rotation "a\"b")");
}

// Digits are always read as hexadecimal, with or without a 0x or 0X prefix: "60" gives 0x60 (96),
// not sixty. Leading zeros are allowed, and values up to 0xffff fit.
TEST(ParseI2CAddress, AlwaysHexadecimal) {
  struct Case {
    std::string text;
    uint16_t want;
  } cases[] = {
      {"0x3c", 0x3c},   {"3C", 0x3c}, {"0X3C", 0x3c}, {"3c", 0x3c},    {"60", 0x60},
      {"ffff", 0xffff}, {"0", 0},     {"0x0", 0},     {"0003d", 0x3d}, {"3FF", 0x3ff},
  };
  for (const auto& c : cases) {
    auto a = display::ParseI2CAddress(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().Message();
    EXPECT_EQ(*a, c.want) << c.text;
  }
}

// Errors come from the integer parser and quote the text left after one prefix is removed. So
// "0x10000" reports "10000", "0x0x3c" reports "0x3c" and a bare "0x" reports an empty string.
// Values above 0xffff are out of range; signs, underscores and spaces are syntax errors.
TEST(ParseI2CAddress, IntegerParserErrors) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", R"(parsing "": invalid syntax)"},
      {"0x", R"(parsing "": invalid syntax)"},
      {"10000", R"(parsing "10000": value out of range)"},
      {"0x10000", R"(parsing "10000": value out of range)"},
      {"fffffffffffffffffffff", R"(parsing "fffffffffffffffffffff": value out of range)"},
      {"3g", R"(parsing "3g": invalid syntax)"},
      {"-3c", R"(parsing "-3c": invalid syntax)"},
      {"+3c", R"(parsing "+3c": invalid syntax)"},
      {"0x0x3c", R"(parsing "0x3c": invalid syntax)"},
      {"3_c", R"(parsing "3_c": invalid syntax)"},
      {" 3c", R"(parsing " 3c": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto a = display::ParseI2CAddress(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().Message(), c.message);
  }
}

// ParseSize splits at the first lowercase x, and an empty string or a missing side takes the
// defaults passed in (128 by 64 here). Each side is a signed 32-bit integer, so negative values, a
// plus sign and the full int range are accepted.
TEST(ParseSize, SidesAndDefaults) {
  struct Case {
    std::string text;
    display::Dimensions want;
  } cases[] = {
      {"", {128, 64}},         {"x32", {128, 32}},    {"96x", {96, 64}},
      {"240x240", {240, 240}}, {"0x0", {0, 0}},       {"-5x10", {-5, 10}},
      {"+5x+10", {5, 10}},     {"128x64x", {128, 0}}, {"2147483647x-2147483648", {2147483647, -2147483648}},
  };
  for (const auto& c : cases) {
    auto d = display::ParseSize(c.text, 128, 64);
    // This entry is checked for failure instead of being compared with its want value.
    if (c.text == "128x64x") {
      // Only the first x separates: "64x" is not a number.
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().Message(), R"(parsing "64x": invalid syntax)");
      continue;
    }
    ASSERT_TRUE(d) << c.text << ": " << d.error().Message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

// Text with no lowercase x, including text with an uppercase X, gets the size-specifier error.
// Otherwise the error quotes the first bad side as given, spaces included, and a value past the
// 32-bit range reports out of range.
TEST(ParseSize, Errors) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"240", "display: incorrect size specifier \"240\": expected `widthxheight`"},
      {"128X64", "display: incorrect size specifier \"128X64\": expected `widthxheight`"},
      {"ax64", R"(parsing "a": invalid syntax)"},
      {"128xb", R"(parsing "b": invalid syntax)"},
      {"x", R"(parsing "": invalid syntax)"},
      {"1 x2", R"(parsing "1 ": invalid syntax)"},
      {"+x5", R"(parsing "+": invalid syntax)"},
      {"2147483648x1", R"(parsing "2147483648": value out of range)"},
      {"1x-2147483649", R"(parsing "-2147483649": value out of range)"},
  };
  for (const auto& c : cases) {
    auto d = display::ParseSize(c.text, 128, 64);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

// LookupPinOut finds only pins added to the fake board. A missing name, even an empty one, fails
// with that name quoted.
TEST(LookupPinOut, FindsPinsAndNamesMissingOnes) {
  hardware::fake::Board board;
  board.AddPin("GPIO24");
  auto pin = display::LookupPinOut("GPIO24");
  ASSERT_TRUE(pin);
  EXPECT_EQ((*pin)->Name(), "GPIO24");
  for (std::string bad : {"GPIO99", "", "INVALID"}) {
    auto r = display::LookupPinOut(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid GPIO pin \"" + bad + "\": not found");
  }
}

// CheckPinRoles takes role and pin pairs and fails when one pin appears in two roles. Entries with
// a null pin or hardware::InvalidPin() are skipped.
TEST(CheckPinRoles, OneLineInTwoRoles) {
  hardware::fake::Board board;
  board.AddPin("GPIO24").AddPin("GPIO25").AddPin("GPIO8");
  // The result is dereferenced without a check, so every name passed must be a pin added to the
  // board above.
  auto pin = [](const char* name) { return *display::LookupPinOut(name); };
  // Lines without a pin are no clash, even twice.
  EXPECT_TRUE(display::CheckPinRoles(
      {{"dc", pin("GPIO24")}, {"reset", pin("GPIO25")}, {"cs", nullptr}, {"bl", hardware::InvalidPin()}}));
  EXPECT_TRUE(display::CheckPinRoles({{"cs", nullptr}, {"bl", nullptr}}));
  // In the third case, reset and cs clash at an earlier second position than dc and bl, yet dc and
  // bl is reported: the clash whose first role comes earliest is the one named.
  struct Case {
    std::vector<std::pair<const char*, const char*>> roles;
    std::string message;
  } cases[] = {
      {{{"dc", "GPIO24"}, {"reset", "GPIO24"}}, "pin GPIO24 used as both dc and reset"},
      {{{"dc", "GPIO24"}, {"reset", "GPIO25"}, {"cs", "GPIO8"}, {"bl", "GPIO25"}},
       "pin GPIO25 used as both reset and bl"},
      // The first clash in the order given.
      {{{"dc", "GPIO8"}, {"reset", "GPIO25"}, {"cs", "GPIO25"}, {"bl", "GPIO8"}}, "pin GPIO8 used as both dc and bl"},
  };
  for (const auto& c : cases) {
    std::vector<display::PinRole> roles;
    for (const auto& [role, name] : c.roles) roles.push_back({role, pin(name)});
    const base::Status st = display::CheckPinRoles(roles);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().Message(), c.message);
  }
}

}  // namespace
