// The knob end to end: sondril-sim's simulated knob driven through a FIFO,
// a private MPD, and what the player and the glass do.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/process.h"
#include "image/decode.h"
#include "testmpd/server.h"

namespace {

using e2e::Background;
using e2e::Exec;
using e2e::Options;
using e2e::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Path of the simulator binary, from a build-defined macro. It draws PNG snapshots and reads knob
// events from a file.
const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;

// Skips the calling test, naming what is missing, when testmpd::Missing reports a required program
// as absent. The do/while(0) lets the macro be used as a single statement.
#define NEED_MPD()                                                                                           \
  do {                                                                                                       \
    if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// Two pages on one panel: "main" shows the play state, "other" a fixed
// word. `extra` goes after the blocks (a screensaver visual, say).
std::string twoPages(const std::string& host, const std::string& mainActions, const std::string& extra = "") {
  // When `extra` is given, the main page also lists a "saver" visual, so `extra` must define one.
  // The other page's hold always returns to main, whatever mainActions says.
  return "player {\n  type = \"mpd\"\n  host = \"" + host +
         "\"\n}\n"
         "display \"panel\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n"
         "input \"knob\" {\n  type = \"rotary\"\n}\n"
         "visual \"state\" {\n  type = \"text\"\n  config = { display = \"panel\", text = \"[{state}]\" }\n}\n"
         "visual \"word\" {\n  type = \"text\"\n  config = { display = \"panel\", text = \"OTHER\" }\n}\n" +
         extra + "page \"main\" {\n  visual = [\"state\"" + (extra.empty() ? "" : ", \"saver\"") + "]\n  action {\n" +
         mainActions +
         "  }\n}\n"
         "page \"other\" {\n  visual = [\"word\"]\n  action {\n    rotary_hold = \"previous-page\"\n  }\n}\n";
}

// One clockwise step raises the volume by 2. The tests expect a bare "volume-" to lower it by 5
// per step.
const std::string kActions =
    "    rotary_cw = \"volume+2\"\n    rotary_ccw = \"volume-\"\n    rotary_click = \"pause\"\n"
    "    rotary_hold = \"next-page\"\n";

std::string splashIn(const TempDir& dir) {
  return dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
}

// Polls `ok` every 5 ms until it holds or `limit` passes; returns false on timeout. The snapshot
// and server state change asynchronously, so single reads would race.
bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The simulated knob's FIFO, held open for writing by the test.
class Knob {
 public:
  explicit Knob(const std::string& path) : path_(path) {
    // mkfifo fails if the path already exists, so each Knob needs a fresh path.
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
  }
  ~Knob() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Say(const std::string& lines) {
    // The FIFO is opened on first use, not in the constructor. A blocking write-open waits for a
    // reader, which only exists once the simulator has opened its end. The descriptor then stays
    // open so the reader does not see end-of-file between messages.
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    // A short write fails the test. ASSERT_EQ is allowed here only because Say returns void.
    ASSERT_EQ(::write(fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The glass of the panel when it shows `text` on its own, as the program draws it.
std::string reference(const std::string& text) {
  TempDir dir;
  splashIn(dir);
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c",
            dir.Write("ref.conf",
                      "display \"panel\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n"
                      "  addr = \"3c\"\n}\nplayer {\n  type = \"mpd\"\n  host = \"/nonexistent/socket\"\n}\n"
                      "visual \"t\" {\n  type = \"text\"\n  config = { display = \"panel\", text = \"" +
                          text + "\" }\n}\npage \"p\" { visual = [\"t\"] }\n")};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return e2e::ReadFileText(dir.Path() + "/snap/panel.png");
}

// Members are destroyed in reverse order: the simulator first, then the FIFO, then the directory
// holding both.
struct Running {
  testmpd::Server& mpd;
  TempDir dir;
  std::unique_ptr<Knob> knob;
  std::unique_ptr<Background> sim;
  std::string glass() const { return e2e::ReadFileText(dir.Path() + "/snap/panel.png"); }

  // The server is only referenced; the caller must keep it alive for the Running's lifetime.
  Running(testmpd::Server& server, const std::string& conf, std::vector<std::string> more = {}) : mpd(server) {
    splashIn(dir);
    knob = std::make_unique<Knob>(dir.Path() + "/knob");
    Options o;
    o.args = {"--snapshots", dir.Path() + "/snap", "--input", knob->Path(), "-c", dir.Write("live.conf", conf)};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.cwd = dir.Path();
    sim = std::make_unique<Background>(kSim, o);
  }
  // Interrupts the simulator and returns its exit status; the tests expect 0 for a clean stop.
  int End() {
    sim->Signal(SIGINT);
    return sim->Wait();
  }
};

TEST(Knob, TurnsClickAndHoldReachThePlayerAndThePages) {
  NEED_MPD();
  // References are rendered before the server starts, each in its own directory and process.
  const std::string playing = reference("[play]"), paused = reference("[pause]"), other = reference("OTHER");
  testmpd::Server mpd;
  mpd.Volume(50);
  mpd.Play(0);
  Running run(mpd, twoPages(mpd.Socket(), kActions));
  ASSERT_TRUE(waitFor([&] { return run.glass() == playing; })) << run.sim->Err();

  // Turns: each clockwise step is 2 points, each counter-clockwise one 5.
  run.knob->Say("cw\ncw\ncw\n");
  // 50 + 3 steps × 2 = 56.
  EXPECT_TRUE(waitFor([&] { return mpd.Now().volume == 56; })) << mpd.Now().volume;
  run.knob->Say("ccw\n");
  // 56 − 5 = 51, one counter-clockwise step.
  EXPECT_TRUE(waitFor([&] { return mpd.Now().volume == 51; })) << mpd.Now().volume;

  // A click pauses, and the glass shows it; another one plays again.
  run.knob->Say("click\n");
  EXPECT_TRUE(waitFor([&] { return mpd.Now().state == "pause"; }));
  EXPECT_TRUE(waitFor([&] { return run.glass() == paused; }));
  run.knob->Say("click\n");
  EXPECT_TRUE(waitFor([&] { return mpd.Now().state == "play"; }));
  EXPECT_TRUE(waitFor([&] { return run.glass() == playing; }));

  // A hold shows the other page, whose hold comes back.
  run.knob->Say("hold\n");
  EXPECT_TRUE(waitFor([&] { return run.glass() == other; }));
  run.knob->Say("cw\n");  // the other page does nothing on a turn
  run.knob->Say("hold\n");
  EXPECT_TRUE(waitFor([&] { return run.glass() == playing; }));
  // Still 51: the turn given on the other page reached no player command.
  EXPECT_EQ(mpd.Now().volume, 51);

  EXPECT_EQ(run.End(), 0) << run.sim->Err();
  EXPECT_EQ(run.sim->Err().find("level=warning"), std::string::npos) << run.sim->Err();
}

TEST(Knob, ABurstOfTurnsIsOneVolumeCommand) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(30);
  Running run(mpd, twoPages(mpd.Socket(), kActions), {"--debug"});
  // Turns are sent only after the player connects, so none are dropped or sent separately during
  // connection.
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  run.knob->Say("cw\ncw\ncw\ncw\ncw\ncw\n");
  // 30 + 6 steps × 2 = 42.
  EXPECT_TRUE(waitFor([&] { return mpd.Now().volume == 42; })) << mpd.Now().volume;
  // MPD's log has one line per command at its verbose level; the program's
  // own debug lines say what it sent.
  EXPECT_EQ(run.End(), 0);
  const std::string err = run.sim->Err();
  size_t sent = 0;
  // Counts every "player command" debug line, restarting the search one character past each hit.
  for (size_t at = err.find("msg=\"player command\""); at != std::string::npos;
       at = err.find("msg=\"player command\"", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 1u) << err;
  // The six steps are coalesced into one relative change of 12.
  EXPECT_NE(err.find("msg=\"player command\" command=\"volume 12\""), std::string::npos) << err;
}

// The brightest green of a PNG snapshot (0 to 0xFFFF); -1 when it does not
// decode (it may be half written).
int brightest(const std::string& png) {
  // Returns the maximum 16-bit green value over all pixels. -1 lets the caller treat an
  // undecodable file like a dark one.
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return -1;
  const auto b = d->Picture->Bounds();
  int most = 0;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) most = std::max(most, static_cast<int>(d->Picture->At(x, y).RGBA().G));
  }
  return most;
}

std::string saver(const std::string& mode) {
  // The saver sleeps after 400 ms without input while the player is stopped.
  return "visual \"saver\" {\n  type = \"screensaver\"\n  config = { after = \"400ms\", mode = \"" + mode + "\" }\n}\n";
}

TEST(Knob, TheScreensaverDimsAndWakesOnATurnAndOnPlay) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(40);
  Running run(mpd, twoPages(mpd.Socket(), kActions, saver("dim")), {"--debug"});
  // Bright means full green (0xFFFF). Dim means lit but below half brightness, so an all-dark
  // panel does not count as dim.
  const auto bright = [&] { return brightest(run.glass()) == 0xFFFF; };
  const auto dim = [&] {
    const int b = brightest(run.glass());
    return b > 0 && b < 0x8000;
  };
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  // Stopped and untouched: the glass darkens.
  EXPECT_TRUE(waitFor(dim)) << run.sim->Err();
  EXPECT_TRUE(run.sim->WaitFor("msg=\"screensaver sleeping\" mode=dim", true)) << run.sim->Err();

  // A turn wakes it and does nothing else; the next one turns.
  run.knob->Say("cw\n");
  EXPECT_TRUE(waitFor(bright));
  EXPECT_TRUE(run.sim->WaitFor("msg=\"screensaver waking\" cause=input", true)) << run.sim->Err();
  run.knob->Say("cw\n");
  EXPECT_TRUE(waitFor([&] { return mpd.Now().volume == 42; })) << mpd.Now().volume;
  // Another 400 ms without input while stopped dims the glass again.
  EXPECT_TRUE(waitFor(dim)) << "sleeps again";

  // Playing wakes it and keeps it awake.
  mpd.Play(0);
  EXPECT_TRUE(waitFor(bright));
  // Twice the saver delay; while playing, the glass must stay at full brightness.
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(bright());
  // Unchanged at 42: the play that woke the saver sent no volume command.
  EXPECT_EQ(mpd.Now().volume, 42);
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
}

TEST(Knob, TheScreensaverSwitchesThePanelOffAndAClickOnlyWakesIt) {
  NEED_MPD();
  testmpd::Server mpd;
  Running run(mpd, twoPages(mpd.Socket(), kActions, saver("off")));
  ASSERT_TRUE(waitFor([&] { return brightest(run.glass()) == 0xFFFF; })) << run.sim->Err();
  // The "off" mode leaves no pixel lit at all, unlike "dim".
  EXPECT_TRUE(waitFor([&] { return brightest(run.glass()) == 0; })) << run.sim->Err();
  run.knob->Say("click\n");
  EXPECT_TRUE(waitFor([&] { return brightest(run.glass()) == 0xFFFF; }));
  // Gives a stray pause command time to reach MPD before the state is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mpd.Now().state, "stop");  // the click did not play
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
}

TEST(Knob, ActionErrorsAreFatalAndNameThePageAndKey) {
  struct Case {
    const char* name;
    std::string actions;
    std::string line;
  } cases[] = {
      {"UnknownAction", "    rotary_cw = \"volume++\"\n",
       "error=\"page \\\"main\\\": rotary_cw: unknown action \\\"volume++\\\"\""},
      {"PageOfNoPage", "    rotary_hold = \"page:elsewhere\"\n",
       "error=\"page \\\"main\\\": rotary_hold: no page \\\"elsewhere\\\"\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    splashIn(dir);
    Options o;
    // The socket does not exist; action errors are detected during input setup, before the player
    // matters.
    o.args = {"-c", dir.Write("sondril.conf", twoPages("/nonexistent/socket", c.actions))};
    o.cwd = dir.Path();
    auto r = Exec(kSim, o);
    // A bad action is fatal: status 1, with standard output left empty.
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("level=fatal msg=\"input setup failed\" " + c.line), std::string::npos) << c.name << "\n"
                                                                                                 << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

}  // namespace
