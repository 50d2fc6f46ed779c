// The command line as users meet it: help, flag errors, logging set-up,
// configuration discovery and loading.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/process.h"

namespace {

using e2e::Exec;
using e2e::Options;
using e2e::TempDir;

// Path of the program under test, taken from the SONDRIL_BIN macro that the build must define; the
// tests run it as a child process and look only at its exit status, standard output and standard
// error.
const std::string kBin = SONDRIL_BIN;

// An environment with a known search path: XDG_CONFIG_DIRS points into `dir`.
Options in(const TempDir& dir, std::vector<std::string> args) {
  // Builds the run options for one invocation. The working directory and HOME are both the
  // temporary directory, so relative log names and a sondril.conf found in "." land there, and the
  // help text's search path can be predicted from dir.Path() alone.
  Options o;
  o.args = std::move(args);
  o.cwd = dir.Path();
  // The xdg subdirectory need not exist. With this value the printed search path is
  // dir/xdg/sondril followed by ".".
  o.env["XDG_CONFIG_DIRS"] = dir.Path() + "/xdg";
  o.env["HOME"] = dir.Path();
  return o;
}

// The usage block exactly as the program prints it. searchPath is the comma-separated list shown
// as the --config default. Help output and every parser error embed this same text, so a change to
// the flag set must be mirrored here.
std::string usage(const std::string& searchPath) {
  return "Usage:\n"
         "  sondril [flags]\n"
         "\n"
         "Flags:\n"
         "  -c, --config string   configuration file (default is look in " +
         searchPath +
         ")\n"
         "  -D, --debug           enable debug log messages\n"
         "  -h, --help            help for sondril\n"
         "  -l, --log string      log file (default: use standard output)\n"
         "  -T, --trace           enable trace log messages\n";
}

TEST(CLI, HelpOnStandardOutputAndNothingElse) {
  TempDir dir;
  // The third list shows that -h still wins when a stray positional argument and another flag
  // surround it.
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"extra", "-h", "-D"}}) {
    auto r = Exec(kBin, in(dir, args));
    EXPECT_EQ(r.status, 0);
    // Help is the one-line description, a blank line, then usage. Its search path is the xdg
    // directory from in() followed by the working directory.
    EXPECT_EQ(r.out,
              "Sondril is a music player frontend for graphic displays\n\n" + usage(dir.Path() + "/xdg/sondril,."));
    // Help writes no log lines at all, not even at startup.
    EXPECT_EQ(r.err, "");
  }
}

TEST(CLI, SearchPathFromTheEnvironment) {
  TempDir dir;
  struct Case {
    std::optional<std::string> dirs;
    std::string home, path;
  };
  // Worked example for the first row: the relative entry is dropped, the repeated /a is kept once,
  // and ~/b expands with HOME to /home/u/b. Each entry gets /sondril appended and "." comes last.
  // Unset, empty or only-relative values all fall back to /etc/xdg/sondril.
  const Case cases[] = {
      {"relative/dir:/a:/a:~/b", "/home/u", "/a/sondril,/home/u/b/sondril,."},
      {std::nullopt, "/home/u", "/etc/xdg/sondril,."},
      {"", "/home/u", "/etc/xdg/sondril,."},
      {"only/relative", "/home/u", "/etc/xdg/sondril,."},
  };
  for (const auto& c : cases) {
    Options o;
    o.args = {"-h"};
    // dirs is optional so that one case can pass no value for the variable, as distinct from the
    // empty string in the next row.
    o.env["XDG_CONFIG_DIRS"] = c.dirs;
    o.env["HOME"] = c.home;
    auto r = Exec(kBin, o);
    EXPECT_EQ(r.status, 0);
    // Only the parenthesised default is compared, so the rest of the help text may change without
    // breaking this test.
    EXPECT_NE(r.out.find("(default is look in " + c.path + ")\n"), std::string::npos) << r.out;
  }
}

TEST(CLI, HelpWinsOverAnUnwritableLogFile) {
  TempDir dir;
  // The log file can never be opened. A clean exit with empty standard error shows that -h is
  // acted on before any attempt to open it.
  auto r = Exec(kBin, in(dir, {"-l", "/nonexistent/dir/x.log", "-h"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Sondril is a music player frontend"));
  EXPECT_EQ(r.err, "");
}

TEST(CLI, ParserErrors) {
  TempDir dir;
  // The same search path that in() produces, because parser errors reprint the full usage.
  std::string use = usage(dir.Path() + "/xdg/sondril,.");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The message quotes the flag as written, minus any =value (see --bogus=1), and it names only
  // the first bad flag. The last row shows that an earlier valid -c x.conf does not change this.
  const Case cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1", "-D"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"--config"}, "flag needs an argument: --config"},
      {{"-D", "--log"}, "flag needs an argument: --log"},
      // Malformed flags are quoted as typed.
      {{"-Dx"}, "unknown shorthand flag: 'x' in -Dx"},
      {{"-D=false"}, "invalid flag \"-D=false\": -D takes no value (--debug=false turns it off)"},
      {{"-c=x.conf"}, "invalid flag \"-c=x.conf\": write -c VALUE or --config=VALUE"},
      {{"--debug=maybe"}, "invalid flag \"--debug=maybe\": the value of --debug is true or false"},
      {{"--trace="}, "invalid flag \"--trace=\": the value of --trace is true or false"},
      {{"-c", "x.conf", "--debug=2"}, "invalid flag \"--debug=2\": the value of --debug is true or false"},
  };
  for (const auto& c : cases) {
    auto r = Exec(kBin, in(dir, c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Layout of a parse failure: "Error: msg", the usage block, a blank line (usage already ends
    // in a newline), then "Fatal error: msg". Standard output stays empty and the status is 1.
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + use + "\nFatal error: " + c.message + "\n") << c.args[0];
  }
}

// "--log=" and "--config=" are the empty value, which means the default:
// the argument after them is not their value.
TEST(CLI, AnEmptyValueAfterEqualsIsTheDefault) {
  TempDir dir;
  // An empty TOML file loads without error. The run loop then exits fatally with "no displays
  // configured", which gives a known last line.
  const std::string file = dir.Write("x.toml", "");
  // "--log=" must not swallow "--config". Here --config receives the file path as its value.
  auto r = Exec(kBin, in(dir, {"--log=", "--config", file}));
  EXPECT_EQ(r.status, 1);
  // No "logging to file" line means no log file was opened, so the entries stay on standard error.
  EXPECT_EQ(r.err.find("logging to file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("level=fatal msg=\"no displays configured\"\n"), std::string::npos) << r.err;
  struct stat st {};
  // A failed stat proves that no file named "--config" appeared in the working directory, that is,
  // the empty --log= did not take the next argument as a path.
  EXPECT_NE(::stat((dir.Path() + "/--config").c_str(), &st), 0) << "a log file named --config was made";

  // Second half: with --config= empty, discovery runs and finds this empty file in ".".
  dir.Write("sondril.conf", "");  // found by discovery
  // The "using for" line is printed at trace level, so -T is needed. The -D placed after the empty
  // values checks that they do not consume it either.
  r = Exec(kBin, in(dir, {"-T", "--config=", "--log=", "-D"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("msg=\"using for sondril.conf\" path=" + dir.Path() + "/sondril.conf\n"), std::string::npos)
      << r.err;
}

// A log file that takes nothing (a full disk): the entries, above all the
// reason of the fatal exit, reach standard error, after one line that says why.
TEST(CLI, EntriesTheLogFileCannotTakeGoToStandardError) {
  TempDir dir;
  const std::string file = dir.Write("x.toml", "");
  // Opening /dev/full succeeds but every write fails with "no space left on device", so this
  // exercises the write-failure path, not the open-failure path.
  auto r = Exec(kBin, in(dir, {"-l", "/dev/full", "-D", "-c", file}));
  EXPECT_EQ(r.status, 1);
  const size_t why = r.err.find(
      " level=warning msg=\"writing to the log file failed, logging to standard error\" error=\"write /dev/full: no "
      "space left on device\"\n");
  const size_t loading = r.err.find(" level=debug msg=\"loading configuration\" path=" + file + "\n");
  const size_t fatal = r.err.find(" level=fatal msg=\"no displays configured\"\n");
  // Required order on standard error: the one fallback warning, then the debug loading line, then
  // the fatal reason. Each must be present.
  EXPECT_TRUE(why != std::string::npos && why < loading && loading < fatal && fatal != std::string::npos) << r.err;
  // The search starts at the loading line, so a second warning after the fallback would fail the
  // test.
  EXPECT_EQ(r.err.find("writing to the log file failed", loading), std::string::npos) << "said once: " << r.err;
}

TEST(CLI, LogFileThatCannotBeOpened) {
  TempDir dir;
  // The parent directory does not exist, so opening the file fails.
  auto r = Exec(kBin, in(dir, {"--log", "/nonexistent/dir/x.log"}));
  EXPECT_EQ(r.status, 1);
  // The info line announcing the log file is written to standard error before the open fails.
  EXPECT_NE(r.err.find("level=info msg=\"logging to file\" path=/nonexistent/dir/x.log\n"), std::string::npos);
  std::string msg = "open /nonexistent/dir/x.log: no such file or directory";
  // An open failure is reported in the same layout as a flag error: Error line, usage, then the
  // Fatal error line.
  EXPECT_NE(r.err.find("Error: " + msg + "\nUsage:"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nFatal error: " + msg + "\n")) << r.err;
}

TEST(CLI, MissingConfiguration) {
  TempDir dir;
  // The positional arguments are ignored. Nothing named sondril.conf exists in either search
  // location, so the program ends up opening an empty path, hence "open : ...".
  auto r = Exec(kBin, in(dir, {"foo", "bar"}));
  EXPECT_EQ(r.status, 1);
  // Standard output names the Go-side error type, which the tests use to tell error kinds apart.
  EXPECT_EQ(r.out, "error type *fs.PathError\n");
  std::string msg = "open : no such file or directory";
  EXPECT_TRUE(r.err.starts_with("Error: " + msg + "\nUsage:")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nFatal error: " + msg + "\n")) << r.err;
}

TEST(CLI, DiscoveryTracesTheSearchAndSkipsDirectories) {
  TempDir dir;
  // Writing a file beneath it makes xdg/sondril/sondril.conf a directory. Discovery must pass over
  // it rather than try to load it.
  dir.Write("xdg/sondril/sondril.conf/placeholder", "");  // a directory named sondril.conf
  // The second search location, ".", holds a real, empty sondril.conf, which is the one that must
  // be chosen.
  dir.Write("sondril.conf", "");                          // an empty HCL file in the current directory
  auto r = Exec(kBin, in(dir, {"--trace"}));
  EXPECT_EQ(r.status, 1);
  std::string xdg = dir.Path() + "/xdg/sondril";
  std::string found = dir.Path() + "/sondril.conf";
  size_t a = r.err.find("msg=\"looking for sondril.conf\" path=" + xdg + "\n");
  size_t b = r.err.find("msg=\"looking for sondril.conf\" path=" + dir.Path() + "\n");
  size_t c = r.err.find("msg=\"using for sondril.conf\" path=" + found + "\n");
  size_t d = r.err.find("msg=\"loading configuration\" path=" + found + "\n");
  // Trace lines must appear in search order: xdg directory, then working directory, then the
  // choice of the working-directory file, then loading it.
  EXPECT_TRUE(a != std::string::npos && a < b && b < c && c < d && d != std::string::npos) << r.err;
}

TEST(CLI, ConfigFlagSkipsTheSearch) {
  TempDir dir;
  std::string file = dir.Write("x.toml", "");
  // With an explicit path, no "looking for" lines may appear.
  auto r = Exec(kBin, in(dir, {"-T", "--config=" + file}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("looking for"), std::string::npos) << r.err;
  // The .toml suffix selects the TOML parser. Its trace line is the proof that the file, not a
  // discovered one, was read.
  EXPECT_NE(r.err.find("level=trace msg=\"parsing as TOML\" path=" + file + "\n"), std::string::npos) << r.err;
  // Loaded fine; the run loop finds nothing to run.
  EXPECT_NE(r.err.find("level=fatal msg=\"no displays configured\"\n"), std::string::npos) << r.err;
}

TEST(CLI, LevelFlags) {
  TempDir dir;
  std::string file = dir.Write("x.toml", "");
  struct Case {
    std::vector<std::string> flags;
    bool debug, trace;
  };
  // -T and --trace also turn on debug output, as their rows expect debug true. --debug=false
  // leaves both levels off.
  const Case cases[] = {
      {{}, false, false},
      {{"-D"}, true, false},
      {{"-D", "-T"}, true, true},
      {{"--trace"}, true, true},
      {{"--debug=false"}, false, false},
      {{"--debug=true"}, true, false},
  };
  for (const auto& c : cases) {
    auto args = c.flags;
    // "-c file" goes first so every case loads the same empty TOML file. The debug "loading
    // configuration" line and the trace "parsing as TOML" line then serve as probes for the two
    // levels.
    args.insert(args.begin(), {"-c", file});
    auto r = Exec(kBin, in(dir, args));
    EXPECT_EQ(r.err.find("level=debug msg=\"loading configuration\"") != std::string::npos, c.debug) << r.err;
    EXPECT_EQ(r.err.find("level=trace msg=\"parsing as TOML\"") != std::string::npos, c.trace) << r.err;
  }
}

TEST(CLI, LoaderErrorsWithoutALocation) {
  TempDir dir;
  struct Case {
    std::string file, contents, type, message;
  };
  // Rows: an unknown suffix, no suffix at all, TOML keys the schema does not know (addr and the
  // quoted key are listed in dotted form), and malformed TOML. The last row has an empty message,
  // so its checks reduce to the "Error: " and "Fatal error: " prefixes.
  const Case cases[] = {
      {"settings.yaml", "a: 1", "hcl.Diagnostics",
       "<nil>: Unsupported file format; Cannot read from {}: unrecognized file format suffix \".yaml\"."},
      {"settings", "", "hcl.Diagnostics",
       "<nil>: Unsupported file format; Cannot read from {}: unrecognized file format suffix \"\"."},
      {"a.toml", "[[display]]\nname = \"oled\"\naddr = \"3c\"\n\"odd key\" = 1\n", "hcl.Diagnostics",
       "<nil>: Undecoded contents; Cannot read from {}: undecoded items in configuration: [display.addr "
       "display.\"odd key\"]."},
      {"b.toml", "[[display]\n", "toml.ParseError", ""},
  };
  for (const auto& c : cases) {
    std::string file = dir.Write(c.file, c.contents);
    auto r = Exec(kBin, in(dir, {"-c", file}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error type " + c.type + "\n");
    std::string msg = c.message;
    // "{}" marks where the file path goes; each message has at most one, so one replace suffices.
    if (auto p = msg.find("{}"); p != std::string::npos) msg.replace(p, 2, file);
    EXPECT_TRUE(r.err.starts_with("Error: " + msg)) << r.err;
    EXPECT_NE(r.err.find("\nFatal error: " + msg), std::string::npos) << r.err;
  }
}

TEST(CLI, TOMLKeysInAnyLetterCaseLoad) {
  TempDir dir;
  // Table and key names in mixed case still decode. Unlike addr in the previous test, Address and
  // FREQ are accepted, so loading succeeds and the run reaches display setup, where the lcd type
  // fails.
  std::string file =
      dir.Write("c.toml", "[[Display]]\nNAME = \"o\"\nTYPE = \"lcd\"\nAddress = \"3c\"\nFREQ = \"1MHz\"\n");
  auto r = Exec(kBin, in(dir, {"-c", file}));
  EXPECT_EQ(r.status, 1);
  // In the logfmt value the quotes around lcd are escaped with a backslash, hence the triple
  // escaping in this C++ literal.
  EXPECT_NE(r.err.find("msg=\"display setup failed\" error=\"display \\\"lcd\\\" is not available\" name=o type=lcd"),
            std::string::npos)
      << r.err;
}

TEST(CLI, LogFileIsAppendedToOrCreated0640) {
  TempDir dir;
  std::string file = dir.Write("x.toml", "");
  // A pre-existing log with one line checks that the program appends rather than truncates.
  std::string old = dir.Write("old.log", "earlier line\n");
  auto r = Exec(kBin, in(dir, {"-c", file, "-l", old}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level=info msg=\"logging to file\" path=" + old + "\n"), std::string::npos) << r.err;
  // Once the log file is open, the fatal line goes there and not to standard error.
  EXPECT_EQ(r.err.find("no displays configured"), std::string::npos) << r.err;
  std::string text = e2e::ReadFileText(old);
  // New entries follow the old line directly, and each entry begins with time=".
  EXPECT_TRUE(text.starts_with("earlier line\ntime=\"")) << text;
  EXPECT_NE(text.find(" level=fatal msg=\"no displays configured\"\n"), std::string::npos) << text;

  Options o = in(dir, {"-c", file, "-l", "new.log"});
  r = Exec("/bin/sh", [&] {
    Options s = o;
    // sh runs with "sh" as $0, so "$@" is the launcher words plus the flags. A umask of 022 would
    // turn a requested 0666 into 0644 but leaves 0640 unchanged, so the check below sees the mode
    // the program itself asks for.
    s.args = {"-c", "umask 022; exec \"$@\"", "sh"};
    for (auto& a : e2e::Launcher(kBin)) s.args.push_back(a);
    s.args.insert(s.args.end(), {"-c", file, "-l", "new.log"});
    return s;
  }());
  struct stat st {};
  // The relative name resolves against the working directory, which in() set to dir.
  ASSERT_EQ(stat((dir.Path() + "/new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace

namespace {

// A flag given twice takes its last value, as on other command lines.
TEST(CLI, RepeatedFlagsTakeTheLastValue) {
  TempDir dir;
  const std::string a = dir.Write("a.toml", "[[display]]\nname = \"a\"\ntype = \"lcd\"\n");
  const std::string b = dir.Write("b.toml", "[[display]]\nname = \"b\"\ntype = \"lcd\"\n");
  // Short and long forms are mixed, with a space and with "=". The expected winners are b.toml and
  // second.log.
  auto r = Exec(kBin, in(dir, {"-c", a, "--config", b, "-l", "first.log", "--log=second.log"}));
  EXPECT_EQ(r.status, 1);
  // Mixing the forms must not confuse the parser into wanting a value.
  EXPECT_EQ(r.err.find("flag needs an argument"), std::string::npos) << r.err;
  const std::string log = e2e::ReadFileText(dir.Path() + "/second.log");
  // Only b.toml names its display "b", so this line proves the last --config was loaded, and it
  // was found in the last --log file.
  EXPECT_NE(log.find("msg=\"display setup failed\" error=\"display \\\"lcd\\\" is not available\" name=b"),
            std::string::npos)
      << log;
  struct stat st {};
  // The earlier --log value must never be opened; a stat failure shows the file was not created.
  EXPECT_NE(::stat((dir.Path() + "/first.log").c_str(), &st), 0) << "the first --log value was opened";
}

}  // namespace
