// The sound visuals and the cover end to end: a private MPD plays generated
// sine tones into its FIFO output, sondril-sim reads it, and the glass of the
// simulated panels shows the spectrum, the meter and the song's cover.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/analysis.h"
#include "e2e/glass.h"
#include "e2e/process.h"
#include "image/decode.h"
#include "sim/png.h"
#include "testmpd/server.h"

namespace {

using e2e::Background;
using e2e::Options;
using e2e::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;

constexpr int kBars = 16;

// A spectrum of kBars bars on one panel, a mono meter on another, the cover
// on a third (unless not `cover`); all black and white.
std::string layout(const testmpd::Server& mpd, bool cover = true) {
  return "audio {\n  type = \"fifo\"\n  path = \"" + mpd.Fifo() +
         "\"\n}\n"
         "player {\n  type = \"mpd\"\n  host = \"" +
         mpd.Socket() +
         "\"\n}\n"
         "display \"bars\" {\n  type = \"ssd1306\"\n  size = \"128x64\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n"
         "display \"vu\" {\n  type = \"ssd1306\"\n  size = \"128x32\"\n  bus = \"i2c1\"\n  addr = \"3d\"\n}\n"
         "display \"cover\" {\n  type = \"ssd1306\"\n  size = \"128x64\"\n  bus = \"i2c3\"\n  addr = \"3c\"\n}\n"
         "visual \"bars\" {\n  type = \"spectrum\"\n  config = { display = \"bars\", bars = \"" +
         std::to_string(kBars) +
         "\" }\n}\n"
         "visual \"vu\" {\n  type = \"vu\"\n  config = { display = \"vu\", channels = \"mono\" }\n}\n"
         "visual \"cover\" {\n  type = \"image\"\n  config = { display = \"cover\", source = \"cover\" }\n}\n" +
         std::string(cover ? "page \"main\" { visual = [\"bars\", \"vu\", \"cover\"] }\n"
                           : "page \"main\" { visual = [\"bars\", \"vu\"] }\n");
}

using e2e::Glass;

Glass glass(const std::string& path) { return e2e::ReadGlass(path); }

bool waitFor(const std::string& path, const std::function<bool(const Glass&)>& ok, std::chrono::milliseconds limit) {
  return e2e::WaitForGlass(path, ok, limit);
}

std::vector<int> bars(const Glass& g) { return e2e::Bars(g, kBars); }

// Times the program's main thread got the CPU so far (its wake-ups).
long wakeUps(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  long long run = 0, wait = 0, slices = 0;
  f >> run >> wait >> slices;
  return long(slices);
}

// The threads the program of process pid runs; under an emulator (qemu-user,
// for another machine's build) the process also holds the emulator's own RCU
// thread, which is not counted.
int threads(int pid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    n += bool(e.path().filename().string()[0] != '.');
  return e2e::Launcher(kSim).size() > 1 ? n - 1 : n;
}

// A square picture of one grey.
std::string cover(const TempDir& dir, const std::string& name, uint8_t grey) {
  sim::Picture p(64, 64);
  std::fill(p.RGB.begin(), p.RGB.end(), grey);
  const std::string path = dir.Path() + "/" + name;
  EXPECT_TRUE(sim::WritePNG(path, p).has_value());
  return path;
}

TEST(Sound, TonesOnTheGlass) {
  if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  testmpd::Server mpd({
      {"tone.flac", "Tone", 1000, -6, 60, cover(dir, "white.png", 255)},
      {"silence.flac", "Silence", 0, 0, 60, cover(dir, "black.png", 0)},
  });
  const std::string snap = dir.Path() + "/snap/";
  Options o;
  o.args = {"--snapshots", snap, "-c", dir.Write("sound.conf", layout(mpd))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(sim.WaitFor("idling...\n", false)) << sim.Err();
  mpd.Play(0);
  // The cover's worker beside the loop.
  EXPECT_EQ(threads(sim.Pid()), 2);

  // The white cover of the tone's track: the middle 64 columns lit.
  EXPECT_TRUE(waitFor(
      snap + "cover.png", [](const Glass& g) { return g.Lit() == 64 * 64 && g.At(64, 32); }, 5s))
      << sim.Err();

  // 1 kHz lights its band's bar; no bar more than one away is as high.
  const int band = audio::BandOf(1000, 50, 15000, kBars);
  ASSERT_GE(band, 0);
  std::vector<int> h;
  ASSERT_TRUE(waitFor(
      snap + "bars.png", [&](const Glass& g) { return (h = bars(g))[size_t(band)] > g.h / 2; }, 5s))
      << sim.Err();
  std::this_thread::sleep_for(500ms);
  h = bars(glass(snap + "bars.png"));
  for (int i = 0; i < kBars; ++i) {
    if (std::abs(i - band) > 1) {
      EXPECT_LT(h[size_t(i)], h[size_t(band)]) << "bar " << i << " of " << band;
    } else {
      EXPECT_LE(h[size_t(i)], h[size_t(band)]) << "bar " << i << " of " << band;
    }
  }

  // -6 dBFS on the meter, settled: the bar (and the peak mark's two columns
  // at its end) within 1 dB, the scale being -60..0 dB over the width.
  std::this_thread::sleep_for(1500ms);
  const Glass vu = glass(snap + "vu.png");
  int width = 0;
  while (width < vu.w && vu.At(width, 0)) ++width;
  const double db = (double(width - 2) / vu.w - 1.0) * 60.0;
  EXPECT_NEAR(db, -6.02, 1.0) << width << " columns";

  // While it plays, frames come at about 30 a second; paused, none.
  long before = wakeUps(sim.Pid());
  std::this_thread::sleep_for(1s);
  EXPECT_GE(wakeUps(sim.Pid()) - before, 20);
  mpd.Pause();
  std::this_thread::sleep_for(500ms);
  struct stat bars0 {
  }, vu0{};
  ::stat((snap + "bars.png").c_str(), &bars0);
  ::stat((snap + "vu.png").c_str(), &vu0);
  before = wakeUps(sim.Pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LE(wakeUps(sim.Pid()) - before, 2);
  struct stat bars1 {
  }, vu1{};
  ::stat((snap + "bars.png").c_str(), &bars1);
  ::stat((snap + "vu.png").c_str(), &vu1);
  EXPECT_EQ(bars0.st_ino, bars1.st_ino);
  EXPECT_EQ(vu0.st_ino, vu1.st_ino);

  // The next song: its black cover soon after, and its silence sinks the bars.
  mpd.Play(1);
  const auto changed = Clock::now();
  EXPECT_TRUE(waitFor(
      snap + "cover.png", [](const Glass& g) { return g.Lit() == 0; }, 5s))
      << sim.Err();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed);
  EXPECT_LE(latency, 500ms);
  RecordProperty("cover_ms", int(latency.count()));
  EXPECT_TRUE(waitFor(
      snap + "bars.png", [](const Glass& g) { return g.Lit() == 0; }, 3s))
      << sim.Err();

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  EXPECT_EQ(sim.Err().find("audio source unavailable"), std::string::npos) << sim.Err();
}

// Without a cover visual on a page the program stays one thread, sound or
// not (here the cover visual is made but on no page).
TEST(Sound, NoCoverNoThread) {
  if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  testmpd::Server mpd({{"tone.flac", "Tone", 1000, -6, 60, ""}});
  const std::string snap = dir.Path() + "/snap/";
  Options o;
  o.args = {"--snapshots", snap, "-c", dir.Write("sound.conf", layout(mpd, false))};
  o.cwd = dir.Path();
  Background sim(kSim, o);
  ASSERT_TRUE(sim.WaitFor("idling...\n", false)) << sim.Err();
  mpd.Play(0);
  EXPECT_TRUE(waitFor(
      snap + "bars.png", [](const Glass& g) { return g.Lit() > 0; }, 5s))
      << sim.Err();
  EXPECT_EQ(threads(sim.Pid()), 1);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

}  // namespace
