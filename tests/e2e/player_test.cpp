// The front end end to end: sondril-sim on a simulated board, a private MPD,
// and what the panels' glass shows. Pictures of known texts are made by the
// program itself (--once, the same layout with the text written out), and
// the live panels are compared with them.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/process.h"
#include "image/decode.h"
#include "image/generate.h"
#include "testairplay/items.h"
#include "testbus/bus.h"
#include "testmpd/server.h"

namespace {

using e2e::Background;
using e2e::Exec;
using e2e::Options;
using e2e::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;

#define NEED_MPD()                                                                                           \
  do {                                                                                                       \
    if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// Three small panels: the title, the play state, and two bars.
std::string layout(const std::string& host, const std::string& title, const std::string& state,
                   const std::string& type = "mpd") {
  return "player {\n  type = \"" + type + "\"\n  host = \"" + host +
         "\"\n}\n"
         "display \"title\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n"
         "display \"state\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3d\"\n}\n"
         "display \"bars\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c3\"\n  addr = \"3c\"\n}\n"
         "display \"top\" {\n  type = \"split\"\n  size = \"\"\n  addr = \"bars\"\n  port = \"0,0,128,16\"\n}\n"
         "display \"bottom\" {\n  type = \"split\"\n  size = \"\"\n  addr = \"bars\"\n  port = \"0,16,128,32\"\n}\n"
         "visual \"title\" {\n  type = \"text\"\n  config = { display = \"title\", text = \"" +
         title +
         "\" }\n}\n"
         "visual \"state\" {\n  type = \"text\"\n  config = { display = \"state\", text = \"" +
         state +
         "\" }\n}\n"
         "visual \"pos\" {\n  type = \"progress\"\n  config = { display = \"top\" }\n}\n"
         "visual \"vol\" {\n  type = \"volume\"\n  config = { display = \"bottom\" }\n}\n"
         "page \"main\" { visual = [\"title\", \"state\", \"pos\", \"vol\"] }\n";
}

std::string splashIn(const TempDir& dir) {
  return dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
}

// The glass of the title and state panels with these texts written out,
// as the program draws them.
struct Reference {
  std::string title, state;
};

Reference reference(const std::string& title, const std::string& state) {
  TempDir dir;
  splashIn(dir);
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c",
            dir.Write("ref.conf", layout("/nonexistent/socket", title, state))};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return {e2e::ReadFileText(dir.Path() + "/snap/title.png"), e2e::ReadFileText(dir.Path() + "/snap/state.png")};
}

// Polls `path` until its contents satisfy `ok`; false after `limit`.
bool waitFor(const std::string& path, const std::function<bool(const std::string&)>& ok,
             std::chrono::milliseconds limit = 15s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ok(e2e::ReadFileText(path))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Lit pixels of a PNG snapshot in rows [y0, y1); -1 when it does not decode
// (it may be half written).
int lit(const std::string& png, int y0, int y1) {
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return -1;
  const auto b = d->Picture->Bounds();
  int n = 0;
  for (int y = b.Min.Y + y0; y < b.Min.Y + y1 && y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) n += d->Picture->At(x, y).RGBA().G >= 0x8000;
  }
  return n;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Player, ThePanelsFollowMPD) {
  NEED_MPD();
  const Reference first = reference("First Light", "play");
  const Reference second = reference("Second Wind", "pause");
  const Reference empty = reference("", "");
  ASSERT_NE(first.title, second.title);
  ASSERT_NE(first.state, second.state);

  testmpd::Server mpd;
  mpd.Volume(20);
  mpd.Play(0);
  TempDir dir;
  splashIn(dir);
  const std::string snap = dir.Path() + "/snap/";
  Options o;
  o.args = {"--snapshots", snap, "-c", dir.Write("live.conf", layout(mpd.Socket(), "{title}", "{state}"))};
  o.cwd = dir.Path();
  Background sim(kSim, o);

  // Playing the first track.
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == first.title; })) << sim.Err();
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == first.state; })) << sim.Err();

  // The progress bar grows while it plays.
  int before = lit(e2e::ReadFileText(snap + "bars.png"), 0, 16);
  EXPECT_TRUE(waitFor(
      snap + "bars.png", [&](const std::string& s) { return lit(s, 0, 16) > before + 8; }, 5s))
      << before;

  // The volume bar follows the mixer.
  int quiet = -1;
  ASSERT_TRUE(waitFor(snap + "bars.png", [&](const std::string& s) { return (quiet = lit(s, 16, 32)) > 0; }));
  mpd.Volume(90);
  EXPECT_TRUE(waitFor(snap + "bars.png", [&](const std::string& s) { return lit(s, 16, 32) > 3 * quiet; })) << quiet;

  // A song change reaches the glass; how soon is logged, not asserted (the
  // goal is 200 ms; polling adds up to 5 ms).
  const auto changed = Clock::now();
  mpd.Next();
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == second.title; })) << sim.Err();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed);
  std::cout << "song change to glass: " << latency.count() << " ms\n";
  RecordProperty("song_change_ms", static_cast<int>(latency.count()));

  // Pausing shows in {state}.
  mpd.Pause();
  EXPECT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == second.state; })) << sim.Err();

  // MPD goes away: the fields empty, the program goes on; it comes back with
  // its saved state and the song returns.
  mpd.Stop();
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == empty.title; })) << sim.Err();
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == empty.state; })) << sim.Err();
  std::this_thread::sleep_for(1500ms);  // an attempt or two fails meanwhile
  mpd.Start();
  EXPECT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == second.title; })) << sim.Err();

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  const std::string err = sim.Err();
  EXPECT_EQ(sim.Out(), "idling...\n");
  EXPECT_EQ(count(err, "msg=\"player connected\" player=" + mpd.Socket() + "\n"), 2u) << err;
  EXPECT_EQ(count(err, "msg=\"player connection lost\""), 1u) << err;
  EXPECT_EQ(count(err, "msg=\"player not available\""), 0u) << err;
  EXPECT_NE(err.find("msg=\"terminating\" signal=interrupt"), std::string::npos) << err;
}

// MPD and an MPRIS player (mpv on a private session bus) side by side: the
// one that began to play last is on the glass; one that pauses gives way
// after the hold (1.5 s here, through SONDRIL_HOLD_MS) to the one still
// playing.
TEST(Player, TheSourceThatBeganToPlayLastIsShownAndAPausedOneGivesWayAfterTheHold) {
  NEED_MPD();
  if (auto missing = testbus::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const Reference mpdShown = reference("First Light", "MPD play");
  const Reference mpvShown = reference("Tide", "mpv play");
  const Reference mpvPaused = reference("Tide", "mpv pause");
  ASSERT_NE(mpdShown.title, mpvShown.title);
  ASSERT_NE(mpdShown.state, mpvShown.state);
  ASSERT_NE(mpvShown.state, mpvPaused.state);

  testmpd::Server mpd;
  mpd.Play(0);
  testbus::Bus bus;
  TempDir dir;
  splashIn(dir);
  const std::string snap = dir.Path() + "/snap/";
  Options o;
  o.args = {"--snapshots", snap, "-c",
            dir.Write("live.conf", layout(mpd.Socket(), "{title}", "{source} {state}", "mpd,mpris"))};
  o.cwd = dir.Path();
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
  o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir.Path() + "/no-system-bus";
  o.env["SONDRIL_HOLD_MS"] = "1500";
  Background sim(kSim, o);
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == mpdShown.state; })) << sim.Err();
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == mpdShown.title; })) << sim.Err();

  // mpv comes paused: MPD, still playing, keeps the glass.
  testbus::Mpv mpv(bus, "Tide", "Sea", "Shore", /*paused=*/true);
  ASSERT_TRUE(waitFor(dir.Path() + "/none", [&](const std::string&) {
    return sim.Err().find("msg=\"MPRIS player found\"") != std::string::npos;
  })) << sim.Err();
  EXPECT_EQ(e2e::ReadFileText(snap + "title.png"), mpdShown.title);

  // It begins to play: its title, at once (a signal, not a poll).
  const auto started = Clock::now();
  bus.Playerctl("mpv", {"play"});
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == mpvShown.title; })) << sim.Err();
  EXPECT_LT(Clock::now() - started, 500ms);
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == mpvShown.state; })) << sim.Err();

  // It pauses: shown paused for the hold, then MPD's song again.
  const auto paused = Clock::now();
  bus.Playerctl("mpv", {"pause"});
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == mpvPaused.state; })) << sim.Err();
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == mpdShown.title; })) << sim.Err();
  EXPECT_GE(Clock::now() - paused, 1500ms);
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == mpdShown.state; })) << sim.Err();

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  const std::string err = sim.Err();
  EXPECT_EQ(count(err, "msg=\"player connected\" player=\"MPRIS on the session bus\"\n"), 1u) << err;
  EXPECT_EQ(count(err, "msg=\"player not available\""), 1u) << "the system bus, once: " << err;
}

// librespot's hook: sondril-event run as librespot's --onevent runs it (no
// shell, the event in the environment) hands the event to the front end,
// and the Spotify song takes the glass from MPD.
TEST(Player, SpotifyEventsFromTheHookReachTheGlass) {
  NEED_MPD();
  const Reference mpdShown = reference("First Light", "MPD play");
  const Reference spotify = reference("Song", "Spotify play");
  ASSERT_NE(mpdShown.title, spotify.title);
  testmpd::Server mpd;
  mpd.Play(0);
  TempDir dir;
  splashIn(dir);
  const std::string snap = dir.Path() + "/snap/", socket = dir.Path() + "/librespot";
  Options o;
  o.args = {"--snapshots", snap, "-c",
            dir.Write("live.conf",
                      layout(mpd.Socket() + ", librespot=" + socket, "{title}", "{source} {state}", "mpd,librespot"))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == mpdShown.title; })) << sim.Err();

  auto hook = [&](std::map<std::string, std::optional<std::string>> env) {
    Options e;
    e.args = {socket};
    e.env = std::move(env);
    return Exec(SONDRIL_EVENT_BIN, e);
  };
  auto r = hook({{"PLAYER_EVENT", "track_changed"},
                 {"NAME", "Song"},
                 {"ARTISTS", "A\nB"},
                 {"ALBUM", "Album"},
                 {"DURATION_MS", "215000"},
                 {"COVERS", "https://i.scdn.co/image/big\nhttps://i.scdn.co/image/small"}});
  EXPECT_EQ(r.status, 0) << r.err;
  r = hook({{"PLAYER_EVENT", "playing"}, {"POSITION_MS", "1234"}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(waitFor(snap + "title.png", [&](const std::string& s) { return s == spotify.title; })) << sim.Err();
  ASSERT_TRUE(waitFor(snap + "state.png", [&](const std::string& s) { return s == spotify.state; })) << sim.Err();

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  // The front end gone, the hook fails at once and says why.
  r = hook({{"PLAYER_EVENT", "paused"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sondril-event: " + socket + ": connect: "), std::string::npos) << r.err;
}

// The colour at the middle of a PNG snapshot, 8 bits a channel; nullopt when
// it does not decode (it may be half written).
std::optional<std::array<int, 3>> middle(const std::string& png) {
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return std::nullopt;
  const auto b = d->Picture->Bounds();
  const auto c = d->Picture->At((b.Min.X + b.Max.X) / 2, (b.Min.Y + b.Max.Y) / 2).RGBA();
  return std::array<int, 3>{int(c.R >> 8), int(c.G >> 8), int(c.B >> 8)};
}

// AirPlay's cover on a colour panel: shairport-sync's metadata pipe (a FIFO
// the test writes, in the format of shairport-sync's README for its
// metadata: one item per line, type and code as 8 hex digits, the payload's
// length, the payload in base64) sends a song and its picture; the panel
// shows the picture, and none once the session ends.
TEST(Player, AirPlaysPictureIsTheCoverOnTheGlass) {
  TempDir dir;
  splashIn(dir);
  const std::string pipe = dir.Path() + "/metadata", snap = dir.Path() + "/snap/";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Options o;
  o.args = {
      "--snapshots", snap, "-c",
      dir.Write("airplay.conf", "player {\n  type = \"shairport-sync\"\n  host = \"shairport-sync=" + pipe +
                                    "\"\n}\n"
                                    "display \"tft\" {\n  type = \"st7789\"\n  size = \"\"\n  dc = \"GPIO23\"\n"
                                    "  reset = \"GPIO27\"\n  bl = \"GPIO18\"\n}\n"
                                    "visual \"cover\" {\n  type = \"image\"\n  config = { display = \"tft\", source = "
                                    "\"cover\" }\n}\n"
                                    "page \"main\" { visual = [\"cover\"] }\n")};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  // The writer's end, once the program reads the pipe.
  int fd = -1;
  for (const auto end = Clock::now() + 15s; fd < 0 && Clock::now() < end; std::this_thread::sleep_for(10ms)) {
    fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ASSERT_GE(fd, 0) << sim.Err();
  ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
  auto send = [&](const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
  };
  const generate::Bytes red = generate::PNG(48, 48, PNG_COLOR_TYPE_RGB, 8, false, [](uint32_t, uint8_t* row) {
    for (int x = 0; x < 48; ++x) row[x * 3] = 220, row[x * 3 + 1] = 20, row[x * 3 + 2] = 30;
  });
  send(testairplay::item("ssnc", "pbeg", "") + testairplay::item("ssnc", "mdst", "1") +
       testairplay::item("core", "minm", "Wait") + testairplay::item("ssnc", "mden", "1") +
       testairplay::item("ssnc", "pcst", "1") + testairplay::item("ssnc", "PICT", std::string(red.begin(), red.end())) +
       testairplay::item("ssnc", "pcen", "1"));
  auto near = [](std::optional<std::array<int, 3>> c, int r, int g, int b) {
    return c && std::abs((*c)[0] - r) <= 12 && std::abs((*c)[1] - g) <= 12 && std::abs((*c)[2] - b) <= 12;
  };
  ASSERT_TRUE(waitFor(snap + "tft.png", [&](const std::string& s) { return near(middle(s), 220, 20, 30); }))
      << sim.Err();
  // The session ends: no cover is left on the glass.
  send(testairplay::item("ssnc", "pend", ""));
  ASSERT_TRUE(waitFor(snap + "tft.png", [&](const std::string& s) {
    const auto c = middle(s);
    return c && !near(c, 220, 20, 30);
  })) << sim.Err();
  ::close(fd);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

// A listening socket that counts the connections made to it.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    path.copy(sa.sun_path, sizeof sa.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 8) != 0) {
      throw std::runtime_error("listen " + path);
    }
  }
  ~Listener() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int Accepted() {
    int n = 0;
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Runs the program until "idling...", a moment more, then SIGINT; returns the log
// with the time stamps taken out and the connections the listener saw.
std::pair<std::string, int> runAndInterrupt(const TempDir& dir, const std::string& config) {
  Listener mpd(dir.Path() + "/mpd.socket");
  Options o;
  o.args = {"-c", dir.Write("sondril.conf", config)};
  o.cwd = dir.Path();
  o.env["MPD_HOST"] = dir.Path() + "/mpd.socket";
  Background p(kSim, o);
  EXPECT_TRUE(p.WaitFor("idling...\n", false)) << p.Err();
  std::this_thread::sleep_for(300ms);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(p.Out(), "idling...\n");
  std::string log;
  const std::string err = p.Err();
  for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = err.substr(start, end - start);
    log += line.substr(line.find(" level=")) + "\n";
  }
  return {log, mpd.Accepted()};
}

const std::string kPanel =
    "display \"screen\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n";

TEST(Player, VisualsBoundToNoDisplayChangeNothing) {
  TempDir dir;
  splashIn(dir);
  const std::string blocks =
      "player {\n  type = \"mpd\"\n}\n"
      "visual \"clock\" {\n  type = \"clock\"\n  config = { format = \"%H:%M\" }\n}\n"
      "visual \"song\" {\n  type = \"text\"\n}\n"
      "page \"main\" { visual = [\"clock\", \"song\"] }\n";
  auto [plain, plainConnections] = runAndInterrupt(dir, kPanel);
  auto [unbound, unboundConnections] = runAndInterrupt(dir, kPanel + blocks);
  EXPECT_EQ(unbound, plain);
  EXPECT_EQ(unboundConnections, 0);
  EXPECT_EQ(unbound.find("player"), std::string::npos) << unbound;

  // The same with one visual bound: the front end reaches for the player.
  const std::string bound =
      "player {\n  type = \"mpd\"\n}\nvisual \"here\" {\n  type = \"text\"\n  config = { display = \"screen\" }\n}\n";
  auto [log, connections] = runAndInterrupt(dir, kPanel + bound);
  EXPECT_GE(connections, 1) << log;
}

TEST(Player, SIGINTEndsItWhileThePlayerIsAway) {
  TempDir dir;
  splashIn(dir);
  Options o;
  o.args = {"--snapshots", dir.Path() + "/snap", "-c",
            dir.Write("live.conf", layout(dir.Path() + "/nobody", "{title}", "{state}"))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(sim.WaitFor("msg=\"player not available\"", true)) << sim.Err();
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  EXPECT_NE(sim.Err().find("msg=\"terminating\" signal=interrupt"), std::string::npos) << sim.Err();
  // The halting pass ran: the SSD1306 panels are off.
  EXPECT_EQ(lit(e2e::ReadFileText(dir.Path() + "/snap/title-halted.png"), 0, 32), 0);
}

// Whether the running program has a file whose name holds `name` mapped.
bool mapped(int pid, const std::string& name) {
  return e2e::ReadFileText("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kLeakChecker = true;  // keeps fontconfig mapped to name its leaks
#else
constexpr bool kLeakChecker = false;
#endif

// The libraries of parts a configuration does not use are loaded at their
// first use: a player of MPD alone with texts and bars and no input block
// never maps sd-bus, ALSA, FFTW, libcurl, libevdev, libjpeg or giflib, and
// lets go of fontconfig once the fonts are open; an MPRIS source brings
// libsystemd in.
TEST(Player, LibrariesOfPartsNotUsedAreNotMapped) {
  if (auto missing = testbus::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  ASSERT_FALSE(mapped(::getpid(), "libsystemd")) << "the test program itself must not link libsystemd";
  testbus::Bus bus;
  TempDir dir;
  splashIn(dir);
  for (const std::string type : {"mpd", "mpd,mpris"}) {
    Options o;
    o.args = {"-c", dir.Write("live.conf", layout(dir.Path() + "/nobody", "{title}", "{state}", type))};
    o.cwd = dir.Path();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
    o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir.Path() + "/no-system-bus";
    Background sim(kSim, o);
    ASSERT_TRUE(sim.WaitFor("msg=\"player not available\" error=\"connect: no such file or directory\"", true))
        << type << ": " << sim.Err();
    if (type == "mpd") {
      for (const char* lib : {"libsystemd", "libasound", "libfftw3f", "libcurl", "libevdev", "libjpeg", "libgif"}) {
        EXPECT_FALSE(mapped(sim.Pid(), lib)) << lib;
      }
      if (!kLeakChecker) {
        EXPECT_FALSE(mapped(sim.Pid(), "libfontconfig"));
      }
    } else {
      ASSERT_TRUE(sim.WaitFor("msg=\"player connected\" player=\"MPRIS on the session bus\"", true)) << sim.Err();
      EXPECT_TRUE(mapped(sim.Pid(), "libsystemd.so.0")) << sim.Err();
    }
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  }
}

TEST(Player, SetUpErrorsAreFatal) {
  struct Case {
    const char* name;
    std::string config;
    std::string line;
  } cases[] = {
      {"UnknownPlayerType",
       kPanel + "player {\n  type = \"squeezebox\"\n}\n"
                "visual \"v\" {\n  type = \"text\"\n  config = { display = \"screen\" }\n}\n",
       "level=fatal msg=\"player setup failed\" error=\"player type \\\"squeezebox\\\" is not available\" "
       "type=squeezebox\n"},
      {"UnknownVisualType", kPanel + "visual \"v\" {\n  type = \"sparkles\"\n  config = { display = \"screen\" }\n}\n",
       "level=fatal msg=\"visual setup failed\" error="},
      {"PageOfAnUnknownVisual",
       kPanel + "visual \"v\" {\n  type = \"text\"\n  config = { display = \"screen\" }\n}\n"
                "page \"main\" { visual = [\"v\", \"w\"] }\n",
       "level=fatal msg=\"page setup failed\" error=\"visual \\\"w\\\" is not available\" name=main\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    splashIn(dir);
    Options o;
    o.args = {"-c", dir.Write("sondril.conf", c.config)};
    o.cwd = dir.Path();
    auto r = Exec(kSim, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// The knob and the screensaver: sondril-sim's simulated knob driven through
// a FIFO, and what MPD and the glass do.

// Two pages on one panel: "main" shows the play state, "other" a fixed
// word. `extra` goes after the blocks (a screensaver visual, say).
std::string twoPages(const std::string& host, const std::string& mainActions, const std::string& extra = "") {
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

const std::string kActions =
    "    rotary_cw = \"volume+2\"\n    rotary_ccw = \"volume-\"\n    rotary_click = \"pause\"\n"
    "    rotary_hold = \"next-page\"\n";

// Polls `ok` until it holds; false after `limit`.
bool until(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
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
  // `plugged`: the FIFO is made now, else by Plug.
  Knob(const std::string& path, bool plugged) : path_(path) {
    if (plugged) Plug();
  }
  void Plug() {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  }
  ~Knob() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Say(const std::string& lines) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The glass of the panel when it shows `text` on its own, as the program draws it.
std::string referenceText(const std::string& text) {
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

struct Running {
  testmpd::Server& mpd;
  TempDir dir;
  std::unique_ptr<Knob> knob;
  std::unique_ptr<Background> sim;
  std::string glass() const { return e2e::ReadFileText(dir.Path() + "/snap/panel.png"); }

  Running(testmpd::Server& server, const std::string& conf, std::vector<std::string> more = {}, bool plugged = true)
      : mpd(server) {
    splashIn(dir);
    knob = std::make_unique<Knob>(dir.Path() + "/knob", plugged);
    Options o;
    o.args = {"--snapshots", dir.Path() + "/snap", "--input", knob->Path(), "-c", dir.Write("live.conf", conf)};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.cwd = dir.Path();
    sim = std::make_unique<Background>(kSim, o);
  }
  int End() {
    sim->Signal(SIGINT);
    return sim->Wait();
  }
};

TEST(Knob, TurnsClickAndHoldReachThePlayerAndThePages) {
  NEED_MPD();
  const std::string playing = referenceText("[play]"), paused = referenceText("[pause]"),
                    other = referenceText("OTHER");
  testmpd::Server mpd;
  mpd.Volume(50);
  mpd.Play(0);
  Running run(mpd, twoPages(mpd.Socket(), kActions));
  ASSERT_TRUE(until([&] { return run.glass() == playing; })) << run.sim->Err();

  // Turns: each clockwise step is 2 points, each counter-clockwise one 5.
  run.knob->Say("cw\ncw\ncw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 56; })) << mpd.Now().volume;
  run.knob->Say("ccw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 51; })) << mpd.Now().volume;

  // A click pauses, and the glass shows it; another one plays again.
  run.knob->Say("click\n");
  EXPECT_TRUE(until([&] { return mpd.Now().state == "pause"; }));
  EXPECT_TRUE(until([&] { return run.glass() == paused; }));
  run.knob->Say("click\n");
  EXPECT_TRUE(until([&] { return mpd.Now().state == "play"; }));
  EXPECT_TRUE(until([&] { return run.glass() == playing; }));

  // A hold shows the other page, whose hold comes back.
  run.knob->Say("hold\n");
  EXPECT_TRUE(until([&] { return run.glass() == other; }));
  run.knob->Say("cw\n");  // the other page does nothing on a turn
  run.knob->Say("hold\n");
  EXPECT_TRUE(until([&] { return run.glass() == playing; }));
  EXPECT_EQ(mpd.Now().volume, 51);

  EXPECT_EQ(run.End(), 0) << run.sim->Err();
  EXPECT_EQ(run.sim->Err().find("level=warning"), std::string::npos) << run.sim->Err();
}

TEST(Knob, AKnobThatComesLateIsPickedUp) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(10);
  Running run(mpd, twoPages(mpd.Socket(), kActions), {}, false);
  ASSERT_TRUE(run.sim->WaitFor("msg=\"input device missing\" name=knob path=" + run.knob->Path() + "\n", true))
      << run.sim->Err();
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  run.knob->Plug();
  ASSERT_TRUE(run.sim->WaitFor("msg=\"input device found\" name=knob path=" + run.knob->Path() + "\n", true))
      << run.sim->Err();
  run.knob->Say("cw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 12; })) << mpd.Now().volume;
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
}

TEST(Knob, TheKeysOfTheTerminalTurnAndClickWithShow) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(60);
  TempDir dir;
  splashIn(dir);
  Options o;
  o.args = {"--show", "-c", dir.Write("live.conf", twoPages(mpd.Socket(), kActions))};
  o.cwd = dir.Path();
  e2e::Terminal t(kSim, o);
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  ASSERT_TRUE(t.WaitFor("player connected")) << t.Output();
  // The pictures keep coming: the terminal is read while waiting, or the
  // program would wait for it.
  const auto drained = [&](const std::function<bool()>& ok) {
    return until(
        [&] {
          (void)t.WaitFor("\x01", 20ms);
          return ok();
        },
        20s);
  };
  t.Type("\x1b[C\x1b[C\x1b[D");  // → → ←: 2 + 2 - 5 points
  EXPECT_TRUE(drained([&] { return mpd.Now().volume == 59; })) << mpd.Now().volume;
  t.Type("\r");  // Enter: pause, which plays when stopped
  EXPECT_TRUE(drained([&] { return mpd.Now().state == "play"; }));
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0) << t.Output();
}

TEST(Knob, AScriptFileRunsWithItsWaits) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(20);
  TempDir dir;
  splashIn(dir);
  Options o;
  o.args = {"--input", dir.Write("script", "wait 1s\ncw\nwait 300ms\ncw\nnonsense\n"), "-c",
            dir.Write("live.conf", twoPages(mpd.Socket(), kActions))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  // The first wait lets the player connect (a command while it is away is
  // dropped); the steps come as two changes, the second wait apart.
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 22; })) << mpd.Now().volume;
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 24; })) << mpd.Now().volume;
  ASSERT_TRUE(sim.WaitFor("msg=\"input line ignored\" line=nonsense", true)) << sim.Err();
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

TEST(Knob, AFloodedFifoStillAnswersSIGINT) {
  // Each: what is written first, then what two writers write as fast as the
  // FIFO takes it, beside a third writing one line without end.
  const std::pair<std::string, std::string> floods[] = {
      {"", "cw\nhold\ncw\nccw\n"}, {"wait 1h\n", "cw\nclick\n"},  // all held back behind the wait
  };
  for (const auto& [first, flood] : floods) {
    TempDir dir;
    splashIn(dir);
    Knob knob(dir.Path() + "/knob", true);
    Options o;
    o.args = {"--snapshots", dir.Path() + "/snap",
              "--input",     knob.Path(),
              "-c",          dir.Write("live.conf", twoPages(dir.Path() + "/nobody", kActions))};
    o.cwd = dir.Path();
    Background sim(kSim, o);
    ASSERT_TRUE(sim.WaitFor("msg=\"player not available\"", true)) << sim.Err();
    knob.Say(first);
    std::atomic<bool> stop{false};
    const auto writer = [&](const std::string& chunk) {
      // Once the program has ended, a write fails with EPIPE instead of
      // ending the test.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      // Blocking writes: each refills the FIFO the moment it has room.
      const int fd = ::open(knob.Path().c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::string block;
      while (block.size() + chunk.size() <= 4096) block += chunk;  // whole lines in one atomic write
      while (!stop) {
        if (::write(fd, block.data(), block.size()) < 0 && errno != EINTR) break;
      }
      ::close(fd);
    };
    std::thread a(writer, flood), b(writer, flood), c(writer, std::string(512, 'x'));
    std::this_thread::sleep_for(1500ms);
    sim.Signal(SIGINT);
    const int status = sim.Wait(20s);
    stop = true;
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(status, 0) << first << sim.Err();
    EXPECT_NE(sim.Err().find("msg=\"terminating\" signal=interrupt"), std::string::npos) << sim.Err();
    // The halting pass ran: the panel is off.
    EXPECT_EQ(lit(e2e::ReadFileText(dir.Path() + "/snap/panel-halted.png"), 0, 32), 0);
  }
}

TEST(Knob, ALineWithoutEndIsDroppedAndTheNextOneRuns) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(30);
  Running run(mpd, twoPages(mpd.Socket(), kActions));
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  // A megabyte without a line's end, then a turn on a line of its own.
  for (int i = 0; i < 256; ++i) run.knob->Say(std::string(4096, 'x'));
  run.knob->Say("\ncw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 32; })) << mpd.Now().volume;
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
  const std::string err = run.sim->Err();
  const std::string warning = "msg=\"input line ignored\" error=\"longer than 256 bytes\"";
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;  // once for the one line
}

TEST(Knob, ABurstOfTurnsIsOneVolumeCommand) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(30);
  Running run(mpd, twoPages(mpd.Socket(), kActions), {"--debug"});
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  run.knob->Say("cw\ncw\ncw\ncw\ncw\ncw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 42; })) << mpd.Now().volume;
  // MPD's log has one line per command at its verbose level; the program's
  // own debug lines say what it sent.
  EXPECT_EQ(run.End(), 0);
  const std::string err = run.sim->Err();
  size_t sent = 0;
  for (size_t at = err.find("msg=\"player command\""); at != std::string::npos;
       at = err.find("msg=\"player command\"", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 1u) << err;
  EXPECT_NE(err.find("msg=\"player command\" command=\"volume 12\""), std::string::npos) << err;
}

// The brightest green of a PNG snapshot (0 to 0xFFFF); -1 when it does not
// decode (it may be half written).
int brightest(const std::string& png) {
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return -1;
  const auto b = d->Picture->Bounds();
  int most = 0;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) most = std::max(most, static_cast<int>(d->Picture->At(x, y).RGBA().G));
  }
  return most;
}

// Long enough awake that a loaded machine still sees the woken glass (and
// acts on a second turn) before the panels rest again.
std::string saver(const std::string& mode) {
  return "visual \"saver\" {\n  type = \"screensaver\"\n  config = { after = \"1500ms\", mode = \"" + mode +
         "\" }\n}\n";
}

TEST(Knob, TheScreensaverDimsAndWakesOnATurnAndOnPlay) {
  NEED_MPD();
  testmpd::Server mpd;
  mpd.Volume(40);
  Running run(mpd, twoPages(mpd.Socket(), kActions, saver("dim")), {"--debug"});
  const auto bright = [&] { return brightest(run.glass()) == 0xFFFF; };
  const auto dim = [&] {
    const int b = brightest(run.glass());
    return b > 0 && b < 0x8000;
  };
  ASSERT_TRUE(run.sim->WaitFor("msg=\"player connected\"", true)) << run.sim->Err();
  // Stopped and untouched: the glass darkens.
  EXPECT_TRUE(until(dim)) << run.sim->Err();
  EXPECT_TRUE(run.sim->WaitFor("msg=\"screensaver sleeping\" mode=dim", true)) << run.sim->Err();

  // A turn wakes it and does nothing else; the next one turns.
  run.knob->Say("cw\n");
  EXPECT_TRUE(until(bright));
  EXPECT_TRUE(run.sim->WaitFor("msg=\"screensaver waking\" cause=input", true)) << run.sim->Err();
  run.knob->Say("cw\n");
  EXPECT_TRUE(until([&] { return mpd.Now().volume == 42; })) << mpd.Now().volume;
  EXPECT_TRUE(until(dim)) << "sleeps again";

  // Playing wakes it and keeps it awake.
  mpd.Play(0);
  EXPECT_TRUE(until(bright));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(bright());
  EXPECT_EQ(mpd.Now().volume, 42);
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
}

TEST(Knob, TheScreensaverSwitchesThePanelOffAndAClickOnlyWakesIt) {
  NEED_MPD();
  testmpd::Server mpd;
  Running run(mpd, twoPages(mpd.Socket(), kActions, saver("off")));
  ASSERT_TRUE(until([&] { return brightest(run.glass()) == 0xFFFF; })) << run.sim->Err();
  EXPECT_TRUE(until([&] { return brightest(run.glass()) == 0; })) << run.sim->Err();
  run.knob->Say("click\n");
  EXPECT_TRUE(until([&] { return brightest(run.glass()) == 0xFFFF; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mpd.Now().state, "stop");  // the click did not play
  EXPECT_EQ(run.End(), 0) << run.sim->Err();
}

// The leftmost lit column of a PNG snapshot; -1 when none is lit or it does
// not decode.
int leftmost(const std::string& png) {
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return -1;
  const auto b = d->Picture->Bounds();
  for (int x = b.Min.X; x < b.Max.X; ++x) {
    for (int y = b.Min.Y; y < b.Max.Y; ++y) {
      if (d->Picture->At(x, y).RGBA().G >= 0x8000) return x - b.Min.X;
    }
  }
  return -1;
}

TEST(Knob, TheShiftingScreensaverMovesThePageAndPutsItBack) {
  NEED_MPD();
  testmpd::Server mpd;
  Running run(mpd, twoPages(mpd.Socket(), kActions, saver("shift")));
  const std::string stopped = referenceText("[stop]");
  ASSERT_TRUE(until([&] { return run.glass() == stopped; })) << run.sim->Err();
  const int home = leftmost(stopped);
  ASSERT_GE(home, 0);
  // Resting: the same page a pixel to the right, still lit.
  EXPECT_TRUE(until([&] { return leftmost(run.glass()) == home + 1; })) << run.sim->Err();
  run.knob->Say("cw\n");
  EXPECT_TRUE(until([&] { return run.glass() == stopped; }));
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
    o.args = {"-c", dir.Write("sondril.conf", twoPages("/nonexistent/socket", c.actions))};
    o.cwd = dir.Path();
    auto r = Exec(kSim, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("level=fatal msg=\"input setup failed\" " + c.line), std::string::npos) << c.name << "\n"
                                                                                                 << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

}  // namespace
