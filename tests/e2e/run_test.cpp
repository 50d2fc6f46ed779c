// The run loop: bringing displays up, the splash picture, idling, halting.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "display/description.h"
#include "e2e/process.h"

namespace {

using e2e::Exec;
using e2e::Options;
using e2e::TempDir;

const std::string kBin = SONDRIL_BIN;

Options with(const TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  Options o;
  o.args = {"-c", dir.Write("sondril.toml", config)};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.cwd = dir.Path();
  return o;
}

TEST(Run, NoDisplaysConfigured) {
  TempDir dir;
  auto r = Exec(kBin, with(dir, "[audio]\ntype = \"alsa\"\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(" level=fatal msg=\"no displays configured\"\n")) << r.err;
}

TEST(Run, UnregisteredDisplayType) {
  TempDir dir;
  auto r = Exec(kBin, with(dir, "[[display]]\nname = \"front\"\ntype = \"lcd\"\nsize = \"16x2\"\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level=info msg=\"setting up display\" name=front type=lcd\n"), std::string::npos) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("level=fatal msg=\"display setup failed\" error=\"display \\\"lcd\\\" is not "
                      "available\" name=front type=lcd\n"))
      << r.err;
}

}  // namespace

namespace {

using e2e::Terminal;

const std::string kSplash = std::string(SONDRIL_EXAMPLES) + "/sondril-color.png";

// A directory holding the splash picture and the configuration `config`.
Options console(const TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  dir.Write("sondril-color.png", e2e::ReadFileText(kSplash));
  return with(dir, config, std::move(extra));
}

std::string blankGrid(int cols, int rows) {
  std::string grid = "\x1b[?25l\x1b[2J";
  for (int r = 0; r < rows; ++r) grid += std::string(static_cast<size_t>(cols), ' ') + "\r\n";  // the terminal adds \r
  return grid;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char* kScreen = "[[display]]\nname = \"screen\"\ntype = \"console\"\nsize = \"\"\n";

TEST(RunConsole, IdlesUntilInterruptedThenHaltsEveryDisplay) {
  TempDir dir;
  std::string config = std::string(kScreen) +
                       "[[display]]\nname = \"left\"\ntype = \"split\"\naddress = \"screen\"\nport = \"0,0,40,24\"\n";
  Terminal t(kBin, console(dir, config, {"--debug"}));
  ASSERT_TRUE(t.WaitFor("idling...\r\n")) << t.Output();
  std::string before = t.Output();
  EXPECT_NE(before.find(blankGrid(80, 24)), std::string::npos) << before;
  EXPECT_NE(before.find("setting up display"), std::string::npos);
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
  std::string after = t.Output().substr(before.size());
  EXPECT_NE(after.find("terminating"), std::string::npos) << after;
  EXPECT_NE(after.find("signal\x1b[0m=interrupt"), std::string::npos) << after;
  EXPECT_EQ(count(after, "halting..."), 2u) << after;
  EXPECT_NE(after.find("display\x1b[0m=\"80x24 console\""), std::string::npos) << after;
  EXPECT_NE(after.find("display\x1b[0m=\"split:80x24 console\""), std::string::npos) << after;
  EXPECT_NE(after.find("\x1b[?25h\x1b[2J"), std::string::npos) << after;
}

TEST(RunConsole, SizeFollowsTheTerminal) {
  TempDir dir;
  Terminal t(kBin, console(dir, kScreen), 20, 3);
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  EXPECT_NE(t.Output().find(blankGrid(20, 3)), std::string::npos) << t.Output();
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
}

TEST(RunConsole, RowOfTwoConsolesAndARepeatedName) {
  TempDir dir;
  std::string config = std::string(kScreen) + "[[display]]\nname = \"b\"\ntype = \"console\"\nsize = \"\"\n" +
                       "[[display]]\nname = \"wide\"\ntype = \"row\"\naddress = \"screen,b\"\n" + kScreen;
  Terminal t(kBin, console(dir, config, {"-D"}));
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  size_t idle = t.Output().size();
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
  std::string after = t.Output().substr(idle);
  // screen (the later one), b and wide; the first "screen" left the table.
  EXPECT_EQ(count(after, "halting..."), 3u) << after;
  EXPECT_NE(after.find("display\x1b[0m=row"), std::string::npos) << after;
}

TEST(RunConsole, SignalsOtherThanInterruptKeepTheirDefault) {
  TempDir dir;
  Terminal t(kBin, console(dir, kScreen));
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  size_t idle = t.Output().size();
  t.Signal(SIGTERM);
  EXPECT_EQ(t.Wait(), 128 + SIGTERM);
  EXPECT_EQ(t.Output().find("terminating", idle), std::string::npos);
  EXPECT_EQ(t.Output().find("\x1b[?25h", idle), std::string::npos);
}

TEST(RunConsole, IdlingGoesToStandardOutputWhenLoggingToAFile) {
  TempDir dir;
  Terminal t(kBin, console(dir, kScreen, {"-l", "run.log"}));
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_EQ(t.Output().find("setting up display"), std::string::npos);
  std::string log = e2e::ReadFileText(dir.Path() + "/run.log");
  EXPECT_NE(log.find("level=info msg=\"setting up display\" name=screen type=console\n"), std::string::npos) << log;
  EXPECT_NE(log.find("level=info msg=\"terminating\" signal=interrupt\n"), std::string::npos) << log;
}

TEST(RunConsole, SplashPictureIsRequired) {
  struct Case {
    std::string picture;  // contents of sondril-color.png; empty: no file
    std::string error;
  };
  const Case cases[] = {
      {"", "error=\"open sondril-color.png: no such file or directory\""},
      {"just some text\n", "error="},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.picture.empty()) dir.Write("sondril-color.png", c.picture);
    std::string config = std::string(kScreen) + "[[display]]\nname = \"b\"\ntype = \"console\"\n";
    Options o = with(dir, config);
    o.env["TERM"] = "dumb";
    Terminal t(kBin, o);
    EXPECT_EQ(t.Wait(), 1);
    const std::string& out = t.Output();
    EXPECT_NE(out.find("display splash failed"), std::string::npos) << out;
    EXPECT_NE(out.find("display\x1b[0m=screen"), std::string::npos) << out;
    EXPECT_NE(out.find(c.error.substr(0, c.error.find('=')) + "\x1b[0m=" + c.error.substr(c.error.find('=') + 1)),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("name\x1b[0m=b"), std::string::npos) << out;  // the second display is never reached
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << out;      // nothing is halted
  }
}

TEST(RunConsole, StandardInputNotATerminal) {
  TempDir dir;
  Options o = console(dir, kScreen);
  o.input = "\n";
  auto r = Exec(kBin, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with("level=fatal msg=\"display setup failed\" error=\"console: not a terminal\" "
                      "name=screen type=console\n"))
      << r.err;
}

TEST(RunConsole, VirtualDisplayErrors) {
  struct Case {
    std::string blocks, error;
  };
  const Case cases[] = {
      {"[[display]]\nname = \"left\"\ntype = \"split\"\naddress = \"screen\"\nport = \"0,0,40\"\n",
       R"(error="virtual display \"left\" invalid port \"0,0,40\": )"},
      {"[[display]]\nname = \"wide\"\ntype = \"row\"\naddress = \"screen,later\"\n"
       "[[display]]\nname = \"later\"\ntype = \"console\"\n",
       R"(error="virtual display \"wide\" error loading \"later\": display \"later\" is not available")"},
      {"[[display]]\nname = \"wide\"\ntype = \"column\"\n",
       R"(error="virtual display \"wide\" missing required addr")"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Options o = console(dir, std::string(kScreen) + c.blocks);
    o.args.push_back("--log=run.log");
    Terminal t(kBin, o);
    EXPECT_EQ(t.Wait(), 1);
    std::string log = e2e::ReadFileText(dir.Path() + "/run.log");
    EXPECT_NE(log.find("msg=\"display setup failed\" " + c.error), std::string::npos) << log;
  }
}

// Every driver of the program is linked in and registered: a block of each
// type fails in its driver (or works), never as an unknown type.
TEST(Run, EveryDriverIsRegistered) {
  std::vector<std::string> types;
  for (const display::Description* d : display::Descriptions()) {
    types.emplace_back(d->Type);
    types.insert(types.end(), d->Aliases.begin(), d->Aliases.end());
  }
  ASSERT_GE(types.size(), 8u);
  for (const std::string& type : types) {
    TempDir dir;
    Options o = with(dir, "[[display]]\nname = \"d\"\ntype = \"" + type + "\"\n");
    o.input = "\n";
    auto r = Exec(kBin, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("msg=\"display setup failed\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("is not available"), std::string::npos) << type << ": " << r.err;
  }
}

}  // namespace

namespace {

// An interrupt that arrives while the displays are being set up waits until
// set-up is over and is then handled like one while idling: nothing is cut
// off halfway, every display made is halted, the status is 0. The log file
// is a FIFO that nobody reads, so set-up stands still at its first entry
// until the test has sent the interrupt and reads the log.
TEST(RunConsole, InterruptDuringSetUpIsHandledOnceSetUpIsOver) {
  TempDir dir;
  e2e::StuckFifo log(dir.Path() + "/log.fifo");
  Terminal t(kBin, console(dir, kScreen, {"-l", "log.fifo"}));
  const int pid = t.Pid();
  ASSERT_TRUE(e2e::Eventually([pid] { return e2e::BlockedOnPipe(pid); })) << t.Output();
  t.Signal(SIGINT);
  ASSERT_TRUE(e2e::Eventually([pid] { return !e2e::SignalPending(pid, SIGINT); })) << "the interrupt is never taken";
  std::string logged;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    while (!ended) {
      logged += log.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    logged += log.Drain();
  });
  const int status = t.Wait();
  ended = true;
  reader.join();
  EXPECT_EQ(status, 0) << t.Output();
  const std::string out = t.Output();
  const size_t idling = out.find("idling...");
  ASSERT_NE(idling, std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?25h\x1b[2J", idling), std::string::npos) << out;
  EXPECT_NE(logged.find("level=info msg=\"terminating\" signal=interrupt\n"), std::string::npos)
      << logged.substr(logged.find_first_not_of('\0'));
}

// A fatal error after a console display was drawn leaves the terminal with
// its cursor shown, although no display is halted.
TEST(RunConsole, FatalSetUpAfterAConsoleShowsTheCursorAgain) {
  TempDir dir;
  Terminal t(kBin, console(dir, std::string(kScreen) + "[[display]]\nname = \"x\"\ntype = \"lcd\"\n"));
  EXPECT_EQ(t.Wait(), 1);
  const std::string out = t.Output();
  const size_t hidden = out.rfind("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos) << out;
  EXPECT_NE(out.find("display setup failed", hidden), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[2J", out.find("display setup failed")), std::string::npos) << "halted: " << out;
}

// Started with standard output closed, the program must not let the log file
// take its number: configuration diagnostics (standard output) stay out of
// the log.
TEST(Run, ClosedStandardOutputDoesNotLendItsNumberToTheLog) {
  TempDir dir;
  const std::string conf = dir.Write("bad.conf", "display \"d\" {\n  type = \"console\"\n  colour = 1\n}\n");
  Options o;
  o.cwd = dir.Path();
  o.args = {"-c", "exec \"$@\" >&-", "sh"};
  for (auto& a : e2e::Launcher(kBin)) o.args.push_back(a);
  o.args.insert(o.args.end(), {"-c", conf, "-l", "run.log"});
  auto r = Exec("/bin/sh", o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("Fatal error: configuration failed\n")) << r.err;
  const std::string log = e2e::ReadFileText(dir.Path() + "/run.log");
  EXPECT_EQ(log.find("Unsupported argument"), std::string::npos) << log;
}

}  // namespace

namespace {

// A configuration within every bound can still ask for more memory than the
// machine has (here: 4 MiB of blocks in 100 MiB of address space). The
// program ends with a fatal message and status 1, not an abort.
TEST(Run, RunningOutOfMemoryIsFatal) {
#if defined(SONDRIL_SANITIZED)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
  if (e2e::Launcher(kBin).size() > 1) GTEST_SKIP() << "an emulator needs more address space than the limit leaves";
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < (size_t(4) << 20) - 64; ++i)
    text += "visual \"v" + std::to_string(i) + "\" {\n type = \"t\"\n}\n";
  const std::string conf = dir.Write("big.conf", text);
  Options o;
  o.cwd = dir.Path();
  o.args = {"--as=104857600", kBin, "-c", conf};
  auto r = Exec("/usr/bin/prlimit", o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("level=fatal msg=\"out of memory\"\n")) << r.err;
#endif
}

}  // namespace
