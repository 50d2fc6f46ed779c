// The sound tap end to end: aplay and sox play generated tones through the
// built ALSA plug-in (an ALSA configuration of the test's own, through
// ALSA_CONFIG_PATH) to ALSA's `null` or `file` plug-in, and sondril-sim,
// reading the tap's ring, shows them on the simulated glass. And
// squeezelite's visualiser export, from a writer of its layout.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/analysis.h"
#include "audio/squeezelite.h"
#include "e2e/glass.h"
#include "e2e/process.h"
#include "e2e_emulator.h"

namespace {

using e2e::Background;
using e2e::Glass;
using e2e::Options;
using e2e::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;
const std::string kPlugin = SONDRIL_TAP_PLUGIN;

constexpr int kBars = 16;

// Why the tap cannot be played through here, or "".
std::string cannotPlay() {
  if (!e2e::kEmulator.empty()) return "aplay is this machine's program and cannot load the plug-in built for another";
  for (const char* p : {"/usr/bin/aplay", "/usr/bin/sox"}) {
    if (::access(p, X_OK) != 0) return std::string(p) + " is not installed";
  }
  return "";
}

struct Tone {
  const char* format;  // aplay's name
  unsigned rate, channels, bytes;
  double hz;
};

// A sine of `hz` at half of full scale in every channel, in `t`'s format.
std::string tone(const Tone& t, double seconds) {
  const size_t frames = size_t(seconds * t.rate) / 1024 * 1024;
  std::string out(frames * t.channels * t.bytes, '\0');
  char* p = out.data();
  const std::string f = t.format;
  for (size_t i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * t.hz * double(i) / t.rate);
    for (unsigned c = 0; c < t.channels; ++c, p += t.bytes) {
      if (f == "FLOAT_LE") {
        const float x = float(v);
        std::memcpy(p, &x, 4);
      } else {
        const int bits = f == "S16_LE" ? 16 : f == "S32_LE" ? 32 : 24;
        const auto s = int32_t(std::lround(v * double((int64_t(1) << (bits - 1)) - 1)));
        std::memcpy(p, &s, t.bytes);
      }
    }
  }
  return out;
}

// A player (aplay or sox) reading raw sound from its standard input, which
// gets the sound at the pace it plays (`paced`) or all at once.
class Playing {
 public:
  Playing(const std::vector<std::string>& argv, const std::string& config, std::string sound, unsigned bytesPerSecond,
          bool paced = true) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::signal(SIGPIPE, SIG_IGN);  // a player that fails leaves the pipe unread
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(127);
    }
    ::close(in[0]);
    writer_ = std::thread([fd = in[1], sound = std::move(sound), bytesPerSecond, paced] {
      const auto start = Clock::now();
      const size_t chunk = bytesPerSecond / 50;  // 20 ms
      for (size_t at = 0; at < sound.size();) {
        const ssize_t n = ::write(fd, sound.data() + at, std::min(chunk, sound.size() - at));
        if (n <= 0) break;
        at += size_t(n);
        if (paced) std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1'000'000 / bytesPerSecond));
      }
      ::close(fd);
    });
  }
  ~Playing() {
    if (writer_.joinable()) writer_.join();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  int Wait() {
    if (writer_.joinable()) writer_.join();
    int st = 0;
    if (status_ < 0 && ::waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::thread writer_;
};

std::vector<std::string> aplay(const Tone& t, const std::string& device = "tap") {
  return {"/usr/bin/aplay",
          "-q",
          "-D",
          device,
          "-t",
          "raw",
          "-f",
          t.format,
          "-r",
          std::to_string(t.rate),
          "-c",
          std::to_string(t.channels),
          "--period-size=1024",
          "--buffer-size=4096",
          "-"};
}

// The private ALSA configuration: pcm "tap" through the built plug-in to
// `slave` with its ring at `ring`.
std::string alsaConfig(const TempDir& dir, const std::string& ring, const std::string& slave) {
  return dir.Write("asound.conf", "pcm_type.sondril { lib \"" + kPlugin + "\" }\n" +
                                      "pcm.tap { type sondril slave.pcm \"" + slave + "\" path \"" + ring + "\" }\n" +
                                      "pcm.fileout { type file slave.pcm \"null\" file \"" + dir.Path() +
                                      "/out.raw\" format \"raw\" }\n" + "pcm.null { type null }\n");
}

// A spectrum of kBars bars, reading the tap's ring; the player's MPD is not there.
std::string layout(const TempDir& dir, const std::string& ring) {
  return "audio {\n  type = \"tap\"\n  path = \"" + ring + "\"\n}\n" + "player {\n  type = \"mpd\"\n  host = \"" +
         dir.Path() + "/no-mpd\"\n}\n" +
         "display \"bars\" {\n  type = \"ssd1306\"\n  size = \"128x64\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n"
         "visual \"bars\" {\n  type = \"spectrum\"\n  config = { display = \"bars\", bars = \"" +
         std::to_string(kBars) + "\" }\n}\npage \"main\" { visual = [\"bars\"] }\n";
}

// The tone's band is lit above half the height, and no bar more than one
// band away is as high.
bool lights(const Glass& g, int band) {
  const auto h = e2e::Bars(g, kBars);
  if (h[size_t(band)] <= g.h / 2) return false;
  for (int i = 0; i < kBars; ++i) {
    if (std::abs(i - band) > 1 && h[size_t(i)] >= h[size_t(band)]) return false;
  }
  return true;
}

// One sondril-sim, tones in every format one after another: each lights its
// own band, so the reader followed each change of format. Without any MPD:
// the sound alone leads. When the sound stops, the bars go down.
TEST(Tap, TonesInEveryFormatOnTheGlass) {
  if (auto why = cannotPlay(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  const std::string ring = dir.Path() + "/ring";
  const std::string asound = alsaConfig(dir, ring, "null");
  const std::string snap = dir.Path() + "/snap/";
  Options o;
  o.args = {"--snapshots", snap, "-c", dir.Write("tap.conf", layout(dir, ring))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(sim.WaitFor("idling...\n", false)) << sim.Err();

  const Tone tones[] = {
      {"S16_LE", 44100, 2, 2, 1000},  {"S24_LE", 48000, 2, 4, 300},   {"S24_3LE", 96000, 6, 3, 3000},
      {"S32_LE", 192000, 8, 4, 6000}, {"FLOAT_LE", 44100, 1, 4, 150},
  };
  for (const Tone& t : tones) {
    SCOPED_TRACE(t.format);
    const int band = audio::BandOf(t.hz, 50, 15000, kBars);
    ASSERT_GE(band, 0);
    Playing p(aplay(t), asound, tone(t, 2.5), t.rate * t.channels * t.bytes);
    EXPECT_TRUE(e2e::WaitForGlass(
        snap + "bars.png", [&](const Glass& g) { return lights(g, band); }, 5s))
        << sim.Err();
    EXPECT_EQ(p.Wait(), 0);
    // The ring stands still: the bars go down.
    EXPECT_TRUE(e2e::WaitForGlass(
        snap + "bars.png", [](const Glass& g) { return g.Lit() == 0; }, 5s))
        << sim.Err();
  }

  // sox plays through it as well.
  const Tone t{"S16_LE", 48000, 2, 2, 1000};
  Playing sox({"/usr/bin/sox", "-q", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "2", "-", "-t",
               "alsa", "tap"},
              asound, tone(t, 2.5), 48000 * 4);
  EXPECT_TRUE(e2e::WaitForGlass(
      snap + "bars.png", [&](const Glass& g) { return lights(g, audio::BandOf(1000, 50, 15000, kBars)); }, 5s))
      << sim.Err();
  EXPECT_EQ(sox.Wait(), 0);

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  // Only the ring missing before the first sound was worth a line.
  EXPECT_EQ(sim.Err().find("audio source lost"), std::string::npos) << sim.Err();
  EXPECT_EQ(sim.Err().find("level=error"), std::string::npos) << sim.Err();
}

// What reaches the slave is what was played, whether a reader reads the
// ring, none does, or the reader is killed mid-stream; and it is what the
// same player sends the slave without the tap (aplay pads its last period).
TEST(Tap, TheStreamArrivesUnharmed) {
  if (auto why = cannotPlay(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  const std::string ring = dir.Path() + "/ring", out = dir.Path() + "/out.raw";
  const Tone t{"S16_LE", 48000, 2, 2, 1000};
  const std::string sound = tone(t, 1.5);

  // Without the tap: the reference.
  const std::string asound = alsaConfig(dir, ring, "fileout");
  Playing ref(aplay(t, "fileout"), asound, sound, 48000 * 4, false);
  ASSERT_EQ(ref.Wait(), 0);
  const std::string reference = e2e::ReadFileText(out);
  ASSERT_GE(reference.size(), sound.size());
  EXPECT_EQ(reference.substr(0, sound.size()), sound);
  EXPECT_EQ(reference.find_first_not_of('\0', sound.size()), std::string::npos) << "aplay's padding is silence";

  for (const char* reader : {"none", "reading", "killed mid-stream"}) {
    SCOPED_TRACE(reader);
    std::remove(out.c_str());
    std::optional<Background> sim;
    if (std::string(reader) != "none") {
      Options o;
      o.args = {"--snapshots", dir.Path() + "/snap/", "-c", dir.Write("tap.conf", layout(dir, ring))};
      o.cwd = dir.Path();
      sim.emplace(kSim, o);
      ASSERT_TRUE(sim->WaitFor("idling...\n", false)) << sim->Err();
    }
    Playing p(aplay(t), asound, sound, 48000 * 4);
    if (std::string(reader) == "killed mid-stream") {
      std::this_thread::sleep_for(700ms);
      sim->Signal(SIGKILL);
      EXPECT_EQ(sim->Wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_TRUE(e2e::ReadFileText(out) == reference) << "the tapped stream differs";
  }
}

// The shipped ALSA configuration, its card replaced by `null` and its ring
// by the test's: aplay to "default" passes through the tap, found by its
// type's name in ALSA's plug-in folder (here the build's).
TEST(Tap, TheShippedExampleTapsTheDefaultOutput) {
  if (auto why = cannotPlay(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string example = e2e::ReadFileText(kExamples + "/../dist/asound.conf");
  const std::string ring = dir.Path() + "/ring";
  for (auto [from, to] : {std::pair<std::string, std::string>{"slave.pcm \"plughw:0\"", "slave.pcm \"null\""},
                          {"\"/dev/shm/sondril-tap\"", "\"" + ring + "\""}}) {
    const size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), to);
  }
  const std::string asound = dir.Write("asound.conf", example + "pcm.null { type null }\n");
  const Tone t{"S16_LE", 44100, 2, 2, 1000};
  std::vector<std::string> argv = aplay(t, "default");
  ::setenv("ALSA_PLUGIN_DIR", kPlugin.substr(0, kPlugin.rfind('/')).c_str(), 1);
  Playing p(argv, asound, tone(t, 0.5), 44100 * 4, false);
  const int status = p.Wait();
  ::unsetenv("ALSA_PLUGIN_DIR");
  ASSERT_EQ(status, 0);
  const std::string r = e2e::ReadFileText(ring);
  ASSERT_GE(r.size(), 52u);
  uint32_t frames = 0;
  std::memcpy(&frames, r.data() + 48, 4);
  EXPECT_GE(frames, 22528u);  // the half second, in whole periods
}

// Sound through the tap wakes the screensaver though no player is known
// to play, on a page without any sound visual (the ring is looked at once
// a second for it), and the panels rest again when the sound stops.
TEST(Tap, SoundThroughTheTapWakesTheScreensaver) {
  if (auto why = cannotPlay(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  const std::string ring = dir.Path() + "/ring";
  const std::string asound = alsaConfig(dir, ring, "null");
  const std::string conf =
      "audio {\n  type = \"tap\"\n  path = \"" + ring + "\"\n}\n" + "player {\n  type = \"mpd\"\n  host = \"" +
      dir.Path() +
      "/no-mpd\"\n}\n"
      "display \"panel\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n"
      "visual \"word\" {\n  type = \"text\"\n  config = { display = \"panel\", text = \"HELLO\" }\n}\n"
      "visual \"saver\" {\n  type = \"screensaver\"\n  config = { after = \"1500ms\", mode = \"dim\" }\n}\n"
      "page \"main\" { visual = [\"word\", \"saver\"] }\n";
  // Something has played through the tap before: the ring is there.
  const Tone t{"S16_LE", 44100, 2, 2, 1000};
  Playing before(aplay(t), asound, tone(t, 0.1), 44100 * 4, false);
  ASSERT_EQ(before.Wait(), 0);
  Options o;
  o.args = {"--debug", "-c", dir.Write("saver.conf", conf)};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(sim.WaitFor("msg=\"screensaver sleeping\"", true, 10s)) << sim.Err();
  {
    Playing p(aplay(t), asound, tone(t, 3), 44100 * 4);
    EXPECT_TRUE(sim.WaitFor("msg=\"screensaver waking\" cause=play", true, 5s)) << sim.Err();
    EXPECT_EQ(p.Wait(), 0);
  }
  // Asleep again after the sound: a second "sleeping".
  const auto sleeps = [&] {
    const std::string err = sim.Err();
    int n = 0;
    for (size_t at = 0; (at = err.find("msg=\"screensaver sleeping\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const auto end = Clock::now() + 10s;
  while (sleeps() < 2 && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sleeps(), 2) << sim.Err();
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

// squeezelite's visualiser export, written here in its layout as its output
// thread writes it (a 1 kHz tone at 44.1 kHz, every 20 ms, under its lock),
// on the glass of sondril-sim.
TEST(Squeezelite, ItsExportOnTheGlass) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  const std::string shm = dir.Path() + "/squeezelite-00:11:22:33:44:55";
  const int fd = ::open(shm.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, sizeof(audio::SqueezeliteVis)), 0);
  auto* vis = static_cast<audio::SqueezeliteVis*>(
      ::mmap(nullptr, sizeof(audio::SqueezeliteVis), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::close(fd);
  ASSERT_NE(vis, MAP_FAILED);
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_rwlock_init(&vis->rwlock, &attr);
  vis->buf_size = audio::SqueezeliteVis::kSamples;
  vis->rate = 44100;
  std::atomic<bool> playing{true};
  std::thread squeezelite([&] {
    uint64_t n = 0;
    for (auto next = Clock::now(); playing; next += 20ms) {
      pthread_rwlock_wrlock(&vis->rwlock);
      uint32_t i = vis->buf_index;
      for (int f = 0; f < 882; ++f, ++n) {
        const auto v = int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * double(n) / 44100.0)));
        vis->buffer[i++] = v;
        vis->buffer[i++] = v;
        if (i == audio::SqueezeliteVis::kSamples) i = 0;
      }
      vis->updated = std::time(nullptr);
      vis->running = true;
      vis->buf_index = i;
      pthread_rwlock_unlock(&vis->rwlock);
      std::this_thread::sleep_until(next + 20ms);
    }
    vis->running = false;
  });
  std::string conf = layout(dir, "x");
  conf.replace(0, conf.find("player {"), "audio {\n  type = \"squeezelite\"\n  path = \"" + shm + "\"\n}\n");
  Options o;
  o.args = {"--snapshots", dir.Path() + "/snap/", "-c", dir.Write("sq.conf", conf)};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  EXPECT_TRUE(sim.WaitFor("idling...\n", false)) << sim.Err();
  const int band = audio::BandOf(1000, 50, 15000, kBars);
  EXPECT_TRUE(e2e::WaitForGlass(
      dir.Path() + "/snap/bars.png", [&](const Glass& g) { return lights(g, band); }, 10s))
      << sim.Err();
  playing = false;
  squeezelite.join();
  // squeezelite silent: the bars go down.
  EXPECT_TRUE(e2e::WaitForGlass(
      dir.Path() + "/snap/bars.png", [](const Glass& g) { return g.Lit() == 0; }, 5s))
      << sim.Err();
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  pthread_rwlock_destroy(&vis->rwlock);
  ::munmap(vis, sizeof(audio::SqueezeliteVis));
}

// Rings Sondril cannot read: one clear line in the log, and the program
// runs on (and ends normally).
TEST(Tap, ABadRingIsOneLineInTheLog) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  std::string newer(4096 + (2 << 20), '\0');
  std::memcpy(newer.data(), "SNDRTAP\0\7\0\0\0", 12);
  const std::pair<std::string, std::string> cases[] = {
      {std::string(100000, '\x5a'), "is not a sound tap ring: no ring's mark at its start"},
      {newer, "ring of version 7, this program reads version 1"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    const std::string ring = dir.Write("ring", bytes);
    Options o;
    o.args = {"-c", dir.Write("tap.conf", layout(dir, ring))};
    o.cwd = dir.Path();
    Background sim(kSim, o);
    ASSERT_TRUE(sim.WaitFor("idling...\n", false)) << sim.Err();
    EXPECT_TRUE(sim.WaitFor(message, true, 5s)) << sim.Err();
    std::this_thread::sleep_for(1500ms);  // a retry or two
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    const std::string err = sim.Err();
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("audio source unavailable", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << err;
  }
}

}  // namespace
