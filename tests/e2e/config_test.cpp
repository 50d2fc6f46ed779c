// Configuration files in the three syntaxes, as sondril reads and explains them.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/process.h"

namespace {

using e2e::Exec;
using e2e::Options;
using e2e::TempDir;
using e2e::Terminal;

// Path of the program under test, from the SONDRIL_BIN macro defined by the build.
const std::string kBin = SONDRIL_BIN;
// Directory holding the example configurations in all three syntaxes and the splash image that the
// runs use.
const std::string kExamples = SONDRIL_EXAMPLES;

// Writes `contents` under `name` and loads it with -c. The suffix of `name` picks the syntax:
// .conf, .hcl and .cfg are read as HCL here, alongside .json and .toml.
Options load(const TempDir& dir, const std::string& name, const std::string& contents) {
  Options o;
  o.args = {"-c", dir.Write(name, contents)};
  o.cwd = dir.Path();
  o.input = "\n";  // not a terminal: a console display stops right after loading
  return o;
}

TEST(Config, LocatedErrorIsExplainedWithExcerptAndCaret) {
  TempDir dir;
  auto r = Exec(kBin, load(dir, "a.conf",
                           "# front panel\n"
                           "display \"oled\" {\n"
                           "  type   = \"ssd1306\"\n"
                           "  colour = \"blue\"\n"
                           "}\n"));
  EXPECT_EQ(r.status, 1);
  std::string file = dir.Path() + "/a.conf";
  EXPECT_EQ(r.out,
            "error type hcl.Diagnostics\n"
            "Fatal error parsing " +
                file +
                ":4,3-9:\n"
                "   2| display \"oled\" {\n"
                "   3|   type   = \"ssd1306\"\n"
                "   4|   colour = \"blue\"\n"
                " ...|   ^- Unsupported argument\n"
                "\n"
                "An argument named \"colour\" is not expected here.\n");
  // The located explanation goes to standard output. Standard error carries only the generic
  // "configuration failed".
  EXPECT_TRUE(r.err.starts_with("Error: configuration failed\nUsage:")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nFatal error: configuration failed\n")) << r.err;
}

TEST(Config, SchemaAndEvaluationErrors) {
  struct Case {
    std::string name, contents, summary;
    int line;
  };
  // The number is the line the error is reported on. For the duplicate audio block it is 4, the
  // second block, and not the first.
  const Case cases[] = {
      {"size.conf", "display \"x\" {\n  type = \"console\"\n}\n", "Missing required argument", 1},
      {"audio.conf", "audio {\n  type = \"alsa\"\n}\naudio {\n  type = \"jack\"\n}\n", "Duplicate audio block", 4},
      {"call.hcl", "display \"x\" {\n  type = \"console\"\n  size = upper(\"a\")\n}\n", "Function calls not allowed",
       3},
      {"var.cfg", "display \"x\" {\n  type = \"console\"\n  size = \"${w}x64\"\n}\n", "Variables not allowed", 3},
      {"label.conf", "display {\n  type = \"console\"\n  size = \"\"\n}\n", "Missing name for display", 1},
      {"syntax.conf", "display \"x\" {\n  type = \"console\"\n  size = \n}\n", "Invalid expression", 3},
      {"json.json", "{\"display\": {\"x\": {\"type\": \"console\", \"size\": \"\", \"colour\": 1}}}",
       "Extraneous JSON object property", 1},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so files from earlier cases cannot be discovered or
    // collide.
    TempDir dir;
    auto r = Exec(kBin, load(dir, c.name, c.contents));
    EXPECT_EQ(r.status, 1) << c.name;
    // Only the file and line are pinned; the column after "," is left free.
    EXPECT_TRUE(r.out.starts_with("error type hcl.Diagnostics\nFatal error parsing " + dir.Path() + "/" + c.name + ":" +
                                  std::to_string(c.line) + ","))
        << c.name << "\n"
        << r.out;
    // The summary follows the caret and is followed by a blank line, then the detail.
    EXPECT_NE(r.out.find("^- " + c.summary + "\n\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(r.err.ends_with("Fatal error: configuration failed\n")) << c.name << "\n" << r.err;
  }
}

TEST(Config, LoadsAndHandsOverToTheRunLoop) {
  struct Case {
    std::string name, contents, tail;
  };
  // "main.CONF" loads, so suffix matching ignores case. Size may be empty or a number. JSON keeps
  // "${lcd}" literally, while the HCL template evaluates to "console". The console displays then
  // fail because input is not a terminal.
  const Case cases[] = {
      {"main.CONF", "", "level=fatal msg=\"no displays configured\"\n"},
      {"empty.json", "{}", "level=fatal msg=\"no displays configured\"\n"},
      {"size.conf", "display \"x\" {\n  type = \"console\"\n  size = \"\"\n}\n",
       "error=\"console: not a terminal\" name=x type=console\n"},
      {"number.hcl", "display \"x\" {\n  type = \"console\"\n  size = 128\n}\n",
       "error=\"console: not a terminal\" name=x type=console\n"},
      {"literal.json", "{\"display\": {\"x\": {\"type\": \"${lcd}\", \"size\": \"\"}}}",
       "error=\"display \\\"${lcd}\\\" is not available\" name=x type=\"${lcd}\"\n"},
      {"template.conf", "display \"x\" {\n  type = \"%{if 1 + 1 == 2}con%{endif}sole\"\n  size = \"\"\n}\n",
       "error=\"console: not a terminal\" name=x type=console\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = Exec(kBin, load(dir, c.name, c.contents));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.ends_with(c.tail)) << c.name << "\n" << r.err;
  }
}

TEST(Config, DisplaysComeUpInFileOrder) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o = load(dir, "two.conf",
                   "display \"second\" {\n  type = \"console\"\n  size = \"\"\n}\n"
                   "display \"first\" {\n  type = \"console\"\n  size = \"\"\n}\n");
  // With no input given, the Terminal run is the only way the console displays can start; with
  // "\n" they stop with "not a terminal".
  o.input.clear();
  // Logging to a file keeps the terminal output for WaitFor and gives a file to search afterwards.
  o.args.push_back("--log=run.log");
  Terminal t(kBin, o);
  // "idling..." on the terminal means every display has been set up.
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
  std::string log = e2e::ReadFileText(dir.Path() + "/run.log");
  size_t a = log.find("msg=\"setting up display\" name=second");
  size_t b = log.find("msg=\"setting up display\" name=first");
  // "second" is declared first in the file, so it must be set up first; order does not follow the
  // names.
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << log;
}

// The example configurations are valid and describe the same displays in all
// three syntaxes.
TEST(Config, ExamplesRunInEverySyntax) {
  for (std::string file : {"sondril.conf", "sondril.json", "sondril.toml"}) {
    TempDir dir;
    Options o;
    o.args = {"-c", kExamples + "/" + file, "-l", dir.Path() + "/run.log", "-D"};
    // Running from the examples directory lets any relative path inside the example files resolve
    // against their own directory.
    o.cwd = kExamples;
    Terminal t(kBin, o);
    ASSERT_TRUE(t.WaitFor("idling...")) << file << "\n" << t.Output();
    t.Signal(SIGINT);
    EXPECT_EQ(t.Wait(), 0) << file;
    std::string log = e2e::ReadFileText(dir.Path() + "/run.log");
    EXPECT_NE(log.find("msg=\"setting up display\" name=screen type=console\n"), std::string::npos) << file << log;
    EXPECT_NE(log.find("msg=\"setting up display\" name=left type=split\n"), std::string::npos) << file << log;
    // The three syntaxes must agree down to the split display's description and its 80x24 size.
    EXPECT_NE(log.find("msg=\"halting...\" display=\"split:80x24 console\"\n"), std::string::npos) << file << log;
  }
}

}  // namespace
