/*
 * Checks two formatting helpers against fixed tables: base::Quote must give Go-style quoting,
 * escaping control and non-printable code points while keeping printable UTF-8 as is, and
 * base::Hex must give a prefixed lower-case hexadecimal number.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"lcd", R"("lcd")"},
      {".yaml", R"(".yaml")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"I²C é 日本", "\"I²C é 日本\""},
      {"\xc2\x85", R"("\u0085")"},      // C1 control
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space
      {"\xef\xbb\xbf", R"("\ufeff")"},  // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},                  // not UTF-8
      {"a\xe2\x82", R"("a\xe2\x82")"},        // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},   // a real U+FFFD is printable
  };
  // Streaming the raw input after a failure names which case broke.
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.want) << c.in;
}

TEST(Hex, PrefixedLowerCase) {
  EXPECT_EQ(base::Hex(0x3C), "0x3c");
  // Hex pads to at least two digits, so 5 becomes "0x05", while 0x1234 keeps all four digits and
  // is not cut to two.
  EXPECT_EQ(base::Hex(5), "0x05");
  EXPECT_EQ(base::Hex(0x1234), "0x1234");
}

}  // namespace
