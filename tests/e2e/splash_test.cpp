// sondril-sim on hostile splash files and on outputs that block: the memory a
// picture may take, files that are not regular files, and a set-up stuck on
// its log file that a person at the terminal can still end.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/process.h"
#include "image/generate.h"

namespace {

using e2e::Exec;
using e2e::Options;
using e2e::TempDir;
using namespace std::chrono_literals;

const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;

[[maybe_unused]] void writeSplash(const TempDir& dir, const generate::Bytes& data) {
  std::ofstream(dir.Path() + "/sondril-color.png", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The three panels of examples/panels.conf (an SSD1306, an SH1106 and a
// 240 x 320 ST7789) on the splash file in `dir`, halted after set-up.
e2e::Result runOnce(const TempDir& dir) {
  Options o;
  o.cwd = dir.Path();
  o.args = {"--once", "-c", kExamples + "/panels.conf"};
  o.timeout = 120s;
  return Exec(kSim, o);
}

// A baseline JPEG whose header claims another size: its data ends long
// before that many rows.
[[maybe_unused]] generate::Bytes jpegClaiming(uint16_t w, uint16_t h) {
  generate::Bytes d = generate::JPEG(64, 64, 3, false, generate::Noise(192));
  for (size_t i = 2; i + 9 < d.size(); i++) {
    if (d[i] == 0xFF && d[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      d[i + 5] = uint8_t(h >> 8), d[i + 6] = uint8_t(h), d[i + 7] = uint8_t(w >> 8), d[i + 8] = uint8_t(w);
      break;
    }
  }
  return d;
}

TEST(Splash, NoPictureFileTakesAsMuchAs32MiBToShow) {
#if defined(SONDRIL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is not the program's";
#else
  TempDir dir;
  std::filesystem::copy_file(kExamples + "/sondril-color.png", dir.Path() + "/sondril-color.png");
  const e2e::Result usual = runOnce(dir);
  ASSERT_EQ(usual.status, 0) << usual.err;

  const struct {
    const char* name;
    generate::Bytes data;
    const char* error;  // in the fatal entry; none when the picture is shown
  } cases[] = {
      {"16-bit RGBA PNG of 4096 x 4096 (128 MiB of pixels)",
       generate::PNG(4096, 4096, PNG_COLOR_TYPE_RGBA, 16, false, generate::Constant(32768, 0x80)), nullptr},
      {"interlaced RGBA PNG of 4096 x 4096",
       generate::PNG(4096, 4096, PNG_COLOR_TYPE_RGBA, 8, true, generate::Constant(16384, 0x80)), nullptr},
      {"PNG with rows of 8 MB",
       generate::PNG(1000000, 4, PNG_COLOR_TYPE_RGBA, 16, false, generate::Constant(8000000, 9)), nullptr},
      {"progressive JPEG of 4096 x 4096", generate::JPEG(4096, 4096, 3, true, generate::Constant(12288, 0x80)),
       "jpeg: picture of 4096 x 4096 pixels needs more than 25165824 bytes to decode"},
      {"JPEG of 12 KB claiming 8000 x 8000", jpegClaiming(8000, 8000), "jpeg: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeSplash(dir, c.data);
    const e2e::Result r = runOnce(dir);
    EXPECT_LT(r.maxResidentKiB - usual.maxResidentKiB, 32 * 1024)
        << r.maxResidentKiB << " KiB against " << usual.maxResidentKiB << " KiB";
    if (c.error == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("msg=\"display splash failed\" display=oled error=\"" + std::string(c.error)),
              std::string::npos)
        << r.err;
  }
#endif
}

TEST(Splash, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.Path() + "/sondril-color.png").c_str(), 0600), 0);
  const e2e::Result r = runOnce(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("msg=\"display splash failed\" display=oled error=\"sondril-color.png is not a regular file\""),
            std::string::npos)
      << r.err;
}

// The log file is a FIFO whose reader stopped reading: its buffer is full,
// so the first entry of set-up blocks. The first interrupt is kept for after
// set-up; the second ends the program.
TEST(Splash, ASecondInterruptEndsASetUpStuckOnItsLogFile) {
  TempDir dir;
  std::filesystem::copy_file(kExamples + "/sondril-color.png", dir.Path() + "/sondril-color.png");
  e2e::StuckFifo log(dir.Path() + "/log.fifo");
  Options o;
  o.cwd = dir.Path();
  o.args = {"-c", kExamples + "/panels.conf", "-l", "log.fifo"};
  e2e::Terminal t(kSim, o);
  const int pid = t.Pid();
  ASSERT_TRUE(e2e::Eventually([pid] { return e2e::BlockedOnPipe(pid); })) << t.Output();
  t.Signal(SIGINT);
  ASSERT_TRUE(e2e::Eventually([pid] { return !e2e::SignalPending(pid, SIGINT); })) << "the interrupt is never taken";
  std::this_thread::sleep_for(200ms);  // for an emulator to hand it on
  EXPECT_TRUE(e2e::BlockedOnPipe(pid));
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 1);
  EXPECT_NE(t.Output().find("Fatal error: interrupted twice during set-up"), std::string::npos) << t.Output();
}

}  // namespace
