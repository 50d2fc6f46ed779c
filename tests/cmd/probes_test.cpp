// The bench tools panelprobe and oledprobe on the fake board: the bytes of the
// greeting on each panel, and the fatal exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/oledprobe/oledprobe.h"
#include "cmd/panelprobe/panelprobe.h"
#include "cmd/probe/probe.h"
#include "font/face7x13.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::Transcript;
using testing::ContainsRegex;
using testing::EndsWith;

// The pixels the greeting covers on a picture of the given height, taken from
// the font's glyph rows: 18 cells of 7 columns from x = 0, each cell's top row
// 11 rows above the baseline.
std::vector<std::vector<bool>> GreetingPixels(int w, int h, int baseline) {
  std::vector<std::vector<bool>> on(size_t(h), std::vector<bool>(size_t(w), false));
  int x0 = 0;
  for (char ch : probe::Greeting) {
    const font::Glyph7x13& g = font::Face7x13::Glyph(char32_t(uint8_t(ch)));
    for (int r = 0; r < 13; r++) {
      for (int c = 0; c < 7; c++) {
        if (g.Rows[r] & (0x80 >> c)) on[size_t(baseline - 11 + r)][size_t(x0 + c)] = true;
      }
    }
    x0 += 7;
  }
  return on;
}

// The payloads of the display-data writes ("i2c 1 0x3c write 40 ...") in order.
std::vector<uint8_t> DataBytes(const Transcript& t) {
  std::vector<uint8_t> out;
  const std::string prefix = "i2c 1 0x3c write 40";
  for (const auto& e : t.Events()) {
    if (!e.starts_with(prefix)) continue;
    std::istringstream in(e.substr(prefix.size()));
    std::string hex;
    while (in >> hex) out.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
  }
  return out;
}

// What the fatal exit writes: the local date and time, then the message.
testing::Matcher<const std::string&> FatalLine(const std::string& message) {
  return testing::AllOf(ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "),
                        EndsWith(" " + message + "\n"));
}

const std::string kNoPanel = "I2C1(0x3c): ioctl I2C_RDWR: no such device or address";

base::Error NoPanel() { return base::Wrap("I2C1(0x3c)", base::MakeSyscallError("ioctl I2C_RDWR", ENXIO)); }

TEST(Probe, FatalLineHasTheLocalDateAndTime) {
  EXPECT_THAT(probe::FormatLine("no panel"),
              testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} no panel"));
  EXPECT_EXIT(probe::Fatal("no panel"), testing::ExitedWithCode(1), FatalLine("no panel"));
}

TEST(Panelprobe, GreetsOnTheSSD1326) {
  Board board;
  board.AddI2CBus(1);
  ASSERT_EQ(panelprobe::Run(), 0);
  const Transcript t = board.Take();
  ASSERT_EQ(t.size(), 1u + 3 + 1 + 2 + 64 + 1);
  EXPECT_EQ(t[0], "open i2c 1");
  EXPECT_EQ(t[4].substr(0, 23), "i2c 1 0x3c write 00 fd ");
  EXPECT_EQ(t[5], "i2c 1 0x3c write 00 15 00 ff");
  EXPECT_EQ(t[6], "i2c 1 0x3c write 00 75 00 1f");
  EXPECT_EQ(t[t.size() - 1], "close i2c 1");

  // Row-major, most significant bit leftmost, 32 bytes a row.
  const auto on = GreetingPixels(256, 32, 29);
  std::vector<uint8_t> want(1024, 0);
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 256; x++) {
      if (on[size_t(y)][size_t(x)]) want[size_t(y * 32 + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
  }
  const std::vector<uint8_t> got = DataBytes(t);
  EXPECT_EQ(got, want);

  // The greeting (18 glyphs) lies on rows 18 to 30 and in the 126 leftmost
  // columns.
  int minRow = 32, maxRow = -1, maxCol = -1;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 256; x++) {
      if (got.size() == 1024 && (got[size_t(y * 32 + x / 8)] & (0x80 >> (x % 8)))) {
        minRow = std::min(minRow, y);
        maxRow = std::max(maxRow, y);
        maxCol = std::max(maxCol, x);
      }
    }
  }
  EXPECT_GE(minRow, 18);
  EXPECT_EQ(maxRow, 30) << "the descender of the y reaches the last row of the cell";
  EXPECT_GT(maxCol, 119);
  EXPECT_LT(maxCol, 126);
}

TEST(Oledprobe, GreetsOnTheSSD1306) {
  Board board;
  board.AddI2CBus(1);
  ASSERT_EQ(oledprobe::Run(), 0);
  const Transcript t = board.Take();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], "open i2c 1");
  EXPECT_EQ(t[t.size() - 1], "close i2c 1");

  // Pages of 8 rows, one byte per column, least significant bit on top.
  const auto on = GreetingPixels(128, 64, 61);
  std::vector<uint8_t> want(1024, 0);
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 128; x++) {
      if (on[size_t(y)][size_t(x)]) want[size_t(x + (y / 8) * 128)] |= uint8_t(1 << (y % 8));
    }
  }
  EXPECT_EQ(DataBytes(t), want);
}

struct FatalCase {
  const char* name;
  std::function<int()> run;
  std::function<void(Board&)> setUp;
  std::string message;
};

void PrintTo(const FatalCase& tc, std::ostream* os) { *os << tc.name; }

class Fatal : public testing::TestWithParam<FatalCase> {};

TEST_P(Fatal, EndsWithStatus1AndTheMessage) {
  const FatalCase& tc = GetParam();
  EXPECT_EXIT(
      {
        Board board;
        tc.setUp(board);
        tc.run();
      },
      testing::ExitedWithCode(1), FatalLine(tc.message));
}

const std::string kNoBus = "no I2C bus found: no /dev/i2c-* device (is the I2C interface enabled?)";

INSTANTIATE_TEST_SUITE_P(
    Probes, Fatal,
    testing::Values(
        FatalCase{"PanelNoBus", panelprobe::Run, [](Board&) {}, kNoBus},
        FatalCase{"OledNoBus", oledprobe::Run, [](Board&) {}, kNoBus},
        FatalCase{"PanelInit", panelprobe::Run, [](Board& b) { b.AddI2CBus(1).FailInit(base::New("gpio: no chip")); },
                  "gpio: no chip"},
        FatalCase{"OledInit", oledprobe::Run, [](Board& b) { b.AddI2CBus(1).FailInit(base::New("gpio: no chip")); },
                  "gpio: no chip"},
        // The bus opens, the first write to 0x3C is not acknowledged.
        FatalCase{"PanelNoPanel", panelprobe::Run, [](Board& b) { b.AddI2CBus(1).FailAt(2, NoPanel()); }, kNoPanel},
        FatalCase{"OledNoPanel", oledprobe::Run, [](Board& b) { b.AddI2CBus(1).FailAt(2, NoPanel()); },
                  "failed to initialize ssd1306: " + kNoPanel},
        // The panel answers the set-up, then a data write fails.
        FatalCase{"PanelRefresh", panelprobe::Run, [](Board& b) { b.AddI2CBus(1).FailAt(10); }, "injected failure"},
        FatalCase{"OledDraw", oledprobe::Run, [](Board& b) { b.AddI2CBus(1).FailAt(4); }, "injected failure"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

}  // namespace
