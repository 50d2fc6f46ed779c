/*
 * Tests config::DecodeTOML. Keys match the record's fields in any letter case, and keys that match
 * nothing become one Undecoded contents diagnostic listing their dotted paths in file order. Wrong
 * value types and syntax errors come back as plain errors with a line number, and an empty
 * document gives a default Structure. Nesting beyond 256 levels is refused before parsing.
 * undecodedDetail folds each outcome into one string so cases compare directly.
 */
#include <gtest/gtest.h>

#include "config/decode.h"
#include "config/hcl/diagnostic.h"

namespace {

// Returns "decoded" on success, and "error: " plus the message for an error that is not
// hcl::Diagnostics. Otherwise it returns the detail of the single diagnostic, which must have no
// subject.
std::string undecodedDetail(const std::string& src) {
  auto got = config::DecodeTOML(src, "f.toml");
  if (got) return "decoded";
  auto* diags = base::As<hcl::Diagnostics>(got.error());
  if (!diags) return "error: " + got.error().Message();
  EXPECT_EQ(diags->List().size(), 1u);
  EXPECT_EQ(diags->List()[0].Summary, "Undecoded contents");
  EXPECT_FALSE(diags->List()[0].Subject);
  return diags->List()[0].Detail;
}

TEST(TOML, EveryBlockAndKeyInAnyLetterCase) {
  const char* src = R"(
[audio]
type = "alsa"
PATH = "hw:0"

[player]
Type = "mpd"
host = "localhost:6600"
password = ""

[[page]]
name = "main"
visual = ["clock", "vu"]
[page.action]
rotarycw = "volume+"
ROTARY_CCW_NOT = "x"

[[display]]
name = "oled"
type = "ssd1306"
size = "128x64"
address = "3c"
freq = "800kHz"
dc = "GPIO24"
Rotate = "180"

[[display]]
NAME = "tft"
type = "st7789"
size = ""

[[input]]
name = "knob"
type = "rotary"

[[visual]]
name = "clock"
type = "text"
[visual.config]
font = "7x13"
)";
  // One key in the action table does not match; everything else lands.
  EXPECT_EQ(undecodedDetail(src),
            "Cannot read from f.toml: undecoded items in configuration: [page.action.ROTARY_CCW_NOT].");

  std::string ok = src;
  // 21 is the length of ROTARY_CCW_NOT = "x" with its newline: 14 + 3 + 3 + 1.
  ok.erase(ok.find("ROTARY_CCW_NOT = \"x\"\n"), 21);
  auto got = config::DecodeTOML(ok, "f.toml");
  ASSERT_TRUE(got) << got.error().Message();
  const config::Structure& s = *got;
  ASSERT_TRUE(s.Audio);
  EXPECT_EQ(s.Audio->Type, "alsa");
  EXPECT_EQ(s.Audio->Path, "hw:0");
  // Absent keys stay empty optionals, while password = "" is present with an empty value.
  EXPECT_FALSE(s.Audio->Host);
  ASSERT_TRUE(s.Player);
  EXPECT_EQ(s.Player->Password, std::optional<std::string>(""));
  ASSERT_EQ(s.Page.size(), 1u);
  EXPECT_EQ(s.Page[0].Visual, (std::vector<std::string>{"clock", "vu"}));
  ASSERT_TRUE(s.Page[0].Action);
  EXPECT_EQ(s.Page[0].Action->RotaryCW, "volume+");
  EXPECT_FALSE(s.Page[0].Action->RotaryCCW);
  ASSERT_EQ(s.Display.size(), 2u);
  // Keys the block does not set compare as empty strings in the expected record.
  config::Display oled{"oled", "ssd1306", "128x64", "", "3c", "800kHz", "", "GPIO24", "", "", "", "", "180"};
  EXPECT_EQ(s.Display[0], oled);
  EXPECT_EQ(s.Display[1].Name, "tft");
  EXPECT_EQ(s.Display[1].Size, "");
  ASSERT_EQ(s.Visual.size(), 1u);
  EXPECT_EQ(s.Visual[0].Config, (std::map<std::string, std::string>{{"font", "7x13"}}));
  ASSERT_EQ(s.Input.size(), 1u);
  EXPECT_EQ(s.Input[0].Type, "rotary");
}

TEST(TOML, UndecodedKeysAsDottedPathsInFileOrder) {
  struct Case {
    std::string src, keys;
  };
  // A key containing a space or a dot keeps its quotes, and a table is listed before what it
  // holds. Keys from two elements of one array of tables share the path display, and rotary_cw
  // matches no field although rotarycw does.
  const Case cases[] = {
      {"[[display]]\nname = \"a\"\naddr = \"3c\"\n", "[display.addr]"},
      {"[[display]]\nfrequency = \"1MHz\"\n[[display]]\nrotation = \"90\"\n", "[display.frequency display.rotation]"},
      {"zeta = 1\n[[display]]\n\"odd key\" = \"x\"\n\"a.b\" = 2\n", "[zeta display.\"odd key\" display.\"a.b\"]"},
      {"[extra]\ninner = 1\n[extra.deeper]\nx = 2\n", "[extra extra.inner extra.deeper extra.deeper.x]"},
      {"[[page]]\nname = \"p\"\n[page.action]\nrotary_cw = \"x\"\n", "[page.action.rotary_cw]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(undecodedDetail(c.src), "Cannot read from f.toml: undecoded items in configuration: " + c.keys + ".")
        << c.src;
  }
}

TEST(TOML, WrongTypesAndSyntaxAreDecoderErrors) {
  struct Case {
    std::string src, want;
  };
  // A single [display] table where an array of tables is expected, or an integer inside an inline
  // config table, is a type error from the decoder rather than an undecoded item.
  const Case cases[] = {
      {"[[display]]\nsize = 128\n",
       "error: toml: line 2 (last key \"display.size\"): incompatible types: TOML value has type integer; "
       "destination has type string"},
      {"[display]\nname = \"x\"\n",
       "error: toml: line 1 (last key \"display\"): incompatible types: TOML value has type table; destination "
       "has type array of tables"},
      {"[[page]]\nvisual = \"clock\"\n",
       "error: toml: line 2 (last key \"page.visual\"): incompatible types: TOML value has type string; "
       "destination has type array of strings"},
      {"[[visual]]\nconfig = { a = 1 }\n",
       "error: toml: line 2 (last key \"visual.config.a\"): incompatible types: TOML value has type integer; "
       "destination has type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(undecodedDetail(c.src), c.want) << c.src;
  // Only the start of the syntax error message is checked.
  std::string syntax = undecodedDetail("[[display]\n");
  EXPECT_TRUE(syntax.starts_with("error: toml: line 1")) << syntax;
}

TEST(TOML, EmptyFileIsAnEmptyRecord) {
  auto got = config::DecodeTOML("", "f.toml");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, config::Structure{});
}

}  // namespace

namespace {

// Joins n copies of part with sep; for "a", 3 and "." that gives a.a.a.
std::string repeatJoined(const std::string& part, int n, const std::string& sep) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? sep : "") + part;
  return out;
}

// Keys and tables nested tens of thousands of levels deep are refused before
// the TOML library builds them (it recursed until the stack ran out).
TEST(TOML, DeepNestingIsRefusedWithItsPlace) {
  const std::string deep = repeatJoined("a", 30000, ".");
  struct Case {
    std::string src;
    std::string where;
  };
  // In the first case the 256 keys sit at even columns 2 to 512, so column 513 is the dot that
  // would open a 257th level. The other columns follow from each case's own prefix.
  const Case cases[] = {
      {"[" + deep + "]\n", "line 1 (column 513)"},
      {"[[" + deep + "]]\n", "line 1 (column 514)"},
      {"# deep\n" + deep + " = 1\n", "line 2 (column 512)"},
      {"x = " + std::string(20000, '[') + std::string(20000, ']') + "\n", "line 1 (column 260)"},
      {"x = {" + deep + " = 1}\n", "line 1 (column 515)"},
  };
  for (const auto& c : cases) {
    auto got = config::DecodeTOML(c.src, "f.toml");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "toml: " + c.where + ": keys, tables and arrays nested more than 256 levels deep");
  }
}

// Nesting within the bound, and dots inside strings and comments, are the
// parser's and the decoder's business as before.
TEST(TOML, NestingWithinTheBoundIsDecoded) {
  const std::string dots(5000, '.');
  EXPECT_EQ(undecodedDetail("[a.b.c]\nx = 1\n"),
            "Cannot read from f.toml: undecoded items in configuration: [a a.b a.b.c a.b.c.x].");
  // 256 levels are within the bound, so this header fails only as undecoded contents.
  EXPECT_TRUE(undecodedDetail("[" + repeatJoined("a", 256, ".") + "]\n").starts_with("Cannot read from f.toml: "));
  // Dots inside a basic string, a comment and a multi-line literal string add no nesting.
  auto got =
      config::DecodeTOML("[audio]\ntype = \"" + dots + "\" # " + dots + "\npath = '''\n" + dots + "\n'''\n", "f.toml");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Audio->Type, dots);
}

// Letters from the three ranges where toml++'s whitespace table is
// incomplete: after a line-ending backslash in a multi-line string they are
// kept as letters, and outside a string they are refused as any letter is.
TEST(TOML, LettersBesideWhitespaceAreNeverTakenForIt) {
  // U+00C9, U+0416, U+3042, U+FE8D.
  for (const std::string letter : {"\xc3\x89", "\xd0\x96", "\xe3\x81\x82", "\xef\xba\x8d"}) {
    SCOPED_TRACE(letter);
    // After a backslash that ends a line inside a multi-line basic string, the following
    // whitespace is dropped up to the next other character. So the three spaces go and the letter
    // stays.
    auto got = config::DecodeTOML("[audio]\ntype = \"\"\"\\\n   " + letter + "x\"\"\"\n", "f.toml");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Audio->Type, letter + "x");
    // A bare letter is no TOML value type, so parsing stops at column 3.
    got = config::DecodeTOML("t=" + letter + ".\n", "f.toml");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "toml: line 1 (column 3): Error while parsing value: could not determine value type");
  }
}

}  // namespace
