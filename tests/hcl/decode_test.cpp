// Decoding configuration files into the records, in both syntaxes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "config/decode.h"
#include "config/hcl/diagnostic.h"
#include "config/load.h"

namespace {

using config::Syntax;

// The native source mixes label styles (quoted "main", bare other), interpolation ("${400}kHz"), a
// null password and an indented <<- heredoc. All of these must decode to the same records as
// kJSON.
const char* kNative = R"(
audio {
  type = "alsa"
  path = "/dev/snd"
}
player {
  type     = "mpd"
  host     = "localhost:6600"
  password = null
}
page "main" {
  visual = ["clock", "vu"]
  action {
    rotary_cw  = "next"
    rotary_ccw = "prev"
  }
}
page other { visual = [] }
display "oled" {
  type      = "ssd1306"
  size      = 128
  addr      = "3c"
  frequency = "${400}kHz"
  rotate    = true
}
display "tft" {
  type = "st7789"
  size = ""
  bus  = <<-EOT
    SPI0.0
    EOT
}
input knob { type = "rotary" }
visual "clock" {
  type   = "clock"
  config = { format = "15:04", size = 2 }
}
visual "vu" { type = "vu" }
)";

// JSON strings are not templates, so frequency is written as the finished "400kHz". The heredoc
// becomes "SPI0.0\n", and display uses the array-of-objects block form.
const char* kJSON = R"({
  "//": "the same configuration",
  "audio": {"type": "alsa", "path": "/dev/snd"},
  "player": {"type": "mpd", "host": "localhost:6600", "password": null},
  "page": {
    "main": {"visual": ["clock", "vu"], "action": {"rotary_cw": "next", "rotary_ccw": "prev"}},
    "other": {"visual": []}
  },
  "display": [
    {"oled": {"type": "ssd1306", "size": 128, "addr": "3c", "frequency": "400kHz", "rotate": true}},
    {"tft": {"type": "st7789", "size": "", "bus": "SPI0.0\n"}}
  ],
  "input": {"knob": {"type": "rotary"}},
  "visual": {"clock": {"type": "clock", "config": {"format": "15:04", "size": 2}}, "vu": {"type": "vu"}}
})";

// The records both sources must decode to. Numbers and bools are stored as strings ("128",
// "true"). tft's size = "" matches the unset default. Null or absent optional values stay nullopt,
// such as the password, the other page's action and vu's config.
config::Structure expected() {
  config::Structure s;
  s.Audio = config::Audio{"alsa", std::nullopt, "/dev/snd"};
  s.Player = config::Player{"mpd", "localhost:6600", std::nullopt};
  s.Page.push_back(
      config::Page{"main", {"clock", "vu"}, config::PageAction{"next", "prev", std::nullopt, std::nullopt}});
  s.Page.push_back(config::Page{"other", {}, std::nullopt});
  config::Display oled;
  oled.Name = "oled";
  oled.Type = "ssd1306";
  oled.Size = "128";
  oled.Address = "3c";
  oled.Freq = "400kHz";
  oled.Rotate = "true";
  config::Display tft;
  tft.Name = "tft";
  tft.Type = "st7789";
  tft.Bus = "SPI0.0\n";
  s.Display = {oled, tft};
  s.Input.push_back(config::Input{"knob", "rotary"});
  s.Visual.push_back(
      config::Visual{"clock", "clock", std::map<std::string, std::string>{{"format", "15:04"}, {"size", "2"}}});
  s.Visual.push_back(config::Visual{"vu", "vu", std::nullopt});
  return s;
}

// Both syntaxes must produce equal structures, so any divergence between the two decoders fails
// here.
TEST(Decode, WholeConfigurationInBothSyntaxes) {
  auto native = config::DecodeHCL(kNative, "c.hcl", Syntax::Native);
  ASSERT_TRUE(native) << native.error().Message();
  EXPECT_EQ(*native, expected());
  auto json = config::DecodeHCL(kJSON, "c.json", Syntax::JSON);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json, expected());
}

// An empty native file and an empty JSON object both decode to a default Structure rather than an
// error.
TEST(Decode, EmptyFiles) {
  auto r = config::DecodeHCL("", "e.conf", Syntax::Native);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, config::Structure{});
  auto j = config::DecodeHCL("{}", "e.json", Syntax::JSON);
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, config::Structure{});
}

struct ErrorCase {
  Syntax syntax;
  const char* src;
  // The whole list's Message: the first diagnostic's text, followed by ", and N other
  // diagnostic(s)" when there are more.
  const char* message;  // of the diagnostics list
  // The exact number of diagnostics the list must hold.
  size_t count;
};

class DecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each case must fail, carry an hcl::Diagnostics list, and match both the count and the full
// message text.
TEST_P(DecodeErrors, Diagnostics) {
  auto r = config::DecodeHCL(GetParam().src, "f", GetParam().syntax);
  ASSERT_FALSE(r) << GetParam().src;
  const auto* list = base::As<hcl::Diagnostics>(r.error());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->List().size(), GetParam().count) << r.error().Message();
  EXPECT_EQ(r.error().Message(), GetParam().message);
}

// Ranges read file:line,startcolumn-endcolumn, with an exclusive end. For the missing-size case,
// "display \"d\" " is 12 characters, so the brace is 13-14. Duplicate-block messages name both
// positions. The five-diagnostic case shows that decoding continues past the first error and
// across blocks.
INSTANTIATE_TEST_SUITE_P(
    Native, DecodeErrors,
    ::testing::Values(
        ErrorCase{Syntax::Native, "display \"d\" {\n  type = \"x\"\n  size = 1\n  colour = \"red\"\n}\n",
                  "f:4,3-9: Unsupported argument; An argument named \"colour\" is not expected here.", 1},
        ErrorCase{Syntax::Native, "speaker {}\n",
                  "f:1,1-8: Unsupported block type; Blocks of type \"speaker\" are not expected here.", 1},
        ErrorCase{Syntax::Native, "audio = 1\n",
                  "f:1,1-6: Unsupported argument; An argument named \"audio\" is not expected here. Did you mean to "
                  "define a block of type \"audio\"?",
                  1},
        ErrorCase{
            Syntax::Native, "display \"d\" {\n  type = \"x\"\n}\n",
            "f:1,13-14: Missing required argument; The argument \"size\" is required, but no definition was found.", 1},
        ErrorCase{
            Syntax::Native, "display \"d\" {\n  type = \"x\"\n  size {}\n}\n",
            "f:3,3-7: Unsupported block type; Blocks of type \"size\" are not expected here. Did you mean to define "
            "argument \"size\"? If so, use the equals sign to assign it a value., and 1 other diagnostic(s)",
            2},
        ErrorCase{Syntax::Native, "audio {\n  type = \"a\"\n}\naudio {\n  type = \"b\"\n}\n",
                  "f:4,1-6: Duplicate audio block; Only one audio block is allowed. Another was defined at f:1,1-6.",
                  1},
        ErrorCase{Syntax::Native, "player { type = \"a\" }\nplayer { type = \"b\" }\n",
                  "f:2,1-7: Duplicate player block; Only one player block is allowed. Another was defined at f:1,1-7.",
                  1},
        ErrorCase{Syntax::Native, "page \"p\" {\n  visual = []\n  action {}\n  action {}\n}\n",
                  "f:4,3-9: Duplicate action block; Only one action block is allowed. Another was defined at f:3,3-9.",
                  1},
        ErrorCase{Syntax::Native, "display {\n}\n",
                  "f:1,9-10: Missing name for display; All display blocks must have 1 labels (name).", 1},
        ErrorCase{Syntax::Native, "audio \"x\" {\n}\n",
                  "f:1,7-10: Extraneous label for audio; No labels are expected for audio blocks.", 1},
        ErrorCase{Syntax::Native, "input \"a\" \"b\" {\n}\n",
                  "f:1,11-14: Extraneous label for input; Only 1 labels (name) are expected for input blocks.", 1},
        ErrorCase{Syntax::Native, "input \"a\" { type = null }\n",
                  "f:1,20-24: Incorrect attribute value type; Inappropriate value for attribute \"type\": a non-null "
                  "value is required.",
                  1},
        ErrorCase{
            Syntax::Native, "input \"a\" { type = [\"x\"] }\n",
            "f:1,20-25: Incorrect attribute value type; Inappropriate value for attribute \"type\": string required.",
            1},
        ErrorCase{Syntax::Native, "page \"p\" { visual = \"clock\" }\n",
                  "f:1,21-28: Incorrect attribute value type; Inappropriate value for attribute \"visual\": list of "
                  "string required.",
                  1},
        ErrorCase{Syntax::Native, "page \"p\" { visual = [\"a\", {}] }\n",
                  "f:1,21-30: Incorrect attribute value type; Inappropriate value for attribute \"visual\": element 1: "
                  "string required.",
                  1},
        ErrorCase{Syntax::Native, "visual \"v\" {\n  type = \"t\"\n  config = [\"a\"]\n}\n",
                  "f:3,12-17: Incorrect attribute value type; Inappropriate value for attribute \"config\": map of "
                  "string required.",
                  1},
        ErrorCase{Syntax::Native, "display \"d\" {\n  type = \"x\"\n  size = upper(\"128\")\n}\n",
                  "f:3,10-22: Function calls not allowed; Functions may not be called here.", 1},
        ErrorCase{Syntax::Native, "display \"d\" {\n  type = \"x\"\n  size = \"${width}x64\"\n}\n",
                  "f:3,13-18: Variables not allowed; Variables may not be used here.", 1},
        ErrorCase{Syntax::Native, "display \"d\" {\n  colour = 1\n  type = 2\n}\ndisplay \"e\" {\n  x = 1\n}\n",
                  "f:2,3-9: Unsupported argument; An argument named \"colour\" is not expected here., and 4 other "
                  "diagnostic(s)",
                  5},
        ErrorCase{Syntax::Native, "display \"d\" {\n  type = \"x\"\n  type = \"y\"\n  size = 1\n}\n",
                  "f:3,3-7: Attribute redefined; The argument \"type\" was already set at f:2,3-7. Each argument may "
                  "be set only once.",
                  1},
        ErrorCase{
            Syntax::Native, "display \"d\" {\n  type = \"x\n}\n",
            "f:2,12-12: Invalid multi-line string; Quoted strings may not be split over multiple lines. To produce a "
            "multi-line string, either use the \\n escape to represent a newline character or use the \"heredoc\" "
            "multi-line template syntax.",
            1}));

// In JSON, ranges point at property names including their quotes: "audio" spans columns 2-9 and is
// reported for both array elements. A block given a plain value instead of a labelled object is an
// error.
INSTANTIATE_TEST_SUITE_P(
    JSON, DecodeErrors,
    ::testing::Values(
        ErrorCase{Syntax::JSON, "{\"display\": {\"d\": {\"type\": \"x\", \"size\": 1, \"colour\": \"red\"}}}",
                  "f:1,44-52: Extraneous JSON object property; No argument or block type is named \"colour\".", 1},
        ErrorCase{
            Syntax::JSON, "{\"display\": {\"d\": {\"type\": \"x\"}}}",
            "f:1,19-20: Missing required argument; The argument \"size\" is required, but no definition was found.", 1},
        ErrorCase{Syntax::JSON, "{\"audio\": [{\"type\": \"a\"}, {\"type\": \"b\"}]}",
                  "f:1,2-9: Duplicate audio block; Only one audio block is allowed. Another was defined at f:1,2-9.",
                  1},
        ErrorCase{Syntax::JSON, "{\"display\": {\"type\": \"x\"}}",
                  "f:1,22-25: Incorrect JSON value type; A JSON object is required here, setting the arguments for "
                  "this block.",
                  1},
        ErrorCase{
            Syntax::JSON, "{\"input\": {\"k\": {\"type\": {\"a\": 1}}}}",
            "f:1,26-34: Incorrect attribute value type; Inappropriate value for attribute \"type\": string required.",
            1}));

// Native expressions are evaluated before conversion: 2 * 64 gives "128", 0.5 + 0.25 gives "0.75",
// and false gives "false". A null bus reads as "", while a null audio host stays absent. JSON
// template text is kept literally.
TEST(Decode, ConversionsAndLiteralJSONStrings) {
  auto r = config::DecodeHCL(
      "display \"d\" {\n  type = \"x\"\n  size = 2 * 64\n  bus = null\n  port = 0.5 + 0.25\n  dc = false\n}\n"
      "audio {\n  type = \"t\"\n  host = null\n}\n",
      "f", Syntax::Native);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Display[0].Size, "128");
  EXPECT_EQ(r->Display[0].Bus, "");
  EXPECT_EQ(r->Display[0].Port, "0.75");
  EXPECT_EQ(r->Display[0].DC, "false");
  EXPECT_FALSE(r->Audio->Host.has_value());

  auto j =
      config::DecodeHCL(R"({"display": {"d": {"type": "${x}", "size": "%{ if a }b%{ endif }"}}})", "f", Syntax::JSON);
  ASSERT_TRUE(j) << j.error().Message();
  EXPECT_EQ(j->Display[0].Type, "${x}");
  EXPECT_EQ(j->Display[0].Size, "%{ if a }b%{ endif }");
}

}  // namespace

namespace {

// Through the loader: file names pick the syntax and ranges name the file.
class LoadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, giving each test its own directory. A failed assertion
    // in SetUp skips the test body.
    char tmpl[] = "/tmp/hcltestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes the directory and every file written into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Load reads it.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

// The suffix selects the syntax: upper-case ".CONF" is read as native, ".json" as JSON, and an
// empty .conf file loads as an empty configuration.
TEST_F(LoadFiles, SyntaxBySuffixAndLocatedErrors) {
  auto upper = config::Load(
      write("main.CONF",
            "display \"a\" {\n  type = \"x\"\n  size = \"\"\n}\ndisplay \"b\" {\n  type = \"y\"\n  size = 1\n}\n"));
  ASSERT_TRUE(upper) << upper.error().Message();
  ASSERT_EQ((*upper)->Display.size(), 2u);
  EXPECT_EQ((*upper)->Display[0].Name, "a");
  EXPECT_EQ((*upper)->Display[0].Size, "");
  EXPECT_EQ((*upper)->Display[1].Name, "b");

  auto empty = config::Load(write("empty.conf", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->Display.empty());

  std::string path = write("c.json", "{\"audio\": {\"type\": \"${x}\"}}");
  auto json = config::Load(path);
  ASSERT_TRUE(json) << json.error().Message();
  // The literal "${x}" proves the file went through the JSON decoder, where strings are not
  // templates.
  EXPECT_EQ((*json)->Audio->Type, "${x}");

  std::string bad = write("bad.hcl", "audio {\n  type = \"a\"\n}\naudio {\n  type = \"b\"\n}\n");
  auto dup = config::Load(bad);
  ASSERT_FALSE(dup);
  // Ranges name the file by the exact path that was passed to Load, for both the duplicate and the
  // earlier definition.
  EXPECT_EQ(dup.error().Message(),
            bad + ":4,1-6: Duplicate audio block; Only one audio block is allowed. Another was defined at " + bad +
                ":1,1-6.");
}

}  // namespace
