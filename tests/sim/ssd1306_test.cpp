// The SSD1306 model against command streams written from the controller's
// command table and addressing rules.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "sim/glass.h"
#include "sim/models.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::LitColumns;
using simtest::Mono;
using simtest::MonoOf;

// Charge pump on, segment and COM remap (the modules' upright set-up), on.
const Bytes kUpright{0x8D, 0x14, 0xA1, 0xC8, 0xAF};

using Points = std::set<std::pair<int, int>>;

std::vector<std::string> Only(int w, int h, const Points& pts) {
  return MonoOf(w, h, [&](int x, int y) { return pts.count({x, y}) != 0; });
}

struct AddressingCase {
  const char* name;
  Bytes commands;
  Bytes data;
  Points lit;  // glass (x, y)
};

class SSD1306Addressing : public testing::TestWithParam<AddressingCase> {};

TEST_P(SSD1306Addressing, WritesWhereTheDataSheetSays) {
  const auto& c = GetParam();
  auto m = sim::NewSSD1306(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, c.commands);
  Data(*m, c.data);
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, c.lit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SSD1306Addressing,
    testing::Values(
        // Page 2, column 0x35 from the two nibbles; bits are rows, bit 0 on top.
        AddressingCase{"PageModeNibbles", {0xB2, 0x05, 0x13}, {0x81, 0x02}, {{0x35, 16}, {0x35, 23}, {0x36, 17}}},
        // The nibbles set one pointer: a later lower nibble keeps the high one.
        AddressingCase{"PageModeLowerNibbleAlone", {0xB7, 0x12, 0x00, 0x04}, {0x80}, {{0x24, 63}}},
        // Page mode: after column 127 the pointer wraps to 0 on the same page.
        AddressingCase{"PageModeWrapsToColumnZero", {0xB1, 0x0F, 0x17}, {0x01, 0x02}, {{127, 8}, {0, 9}}},
        // Page mode ignores the windows of 21/22.
        AddressingCase{"PageModeIgnoresWindows", {0x21, 0x10, 0x20, 0x22, 0x03, 0x04}, {0x01}, {{0, 0}}},
        // Horizontal: columns 16-18 of pages 1-2, the seventh byte wraps to
        // the window's first column and page.
        AddressingCase{"HorizontalWrapsInWindow",
                       {0x20, 0x00, 0x21, 0x10, 0x12, 0x22, 0x01, 0x02},
                       {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40},
                       {{16, 14}, {17, 9}, {18, 10}, {16, 19}, {17, 20}, {18, 21}}},
        // Vertical: pages 6-7 of columns 5-6, page first, then the column.
        AddressingCase{"VerticalWrapsInWindow",
                       {0x20, 0x01, 0x21, 0x05, 0x06, 0x22, 0x06, 0x07},
                       {0x01, 0x02, 0x04, 0x08, 0x10},
                       {{5, 52}, {5, 57}, {6, 50}, {6, 59}}},
        // Horizontal: page 7 wraps to page 0 with the whole window.
        AddressingCase{
            "HorizontalFullWindowWraps", {0x20, 0x00, 0x21, 0x7F, 0x7F, 0x22, 0x07, 0x07}, {0x80, 0x01}, {{127, 56}}},
        // Page and column commands move the pointers in horizontal mode too,
        // as the chips do; the window still bounds the wrap: column 0x7F is
        // the window's end, so the next byte goes to its start on page 4.
        AddressingCase{"HorizontalFollowsPageCommands",
                       {0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07, 0xB3, 0x0F, 0x17},
                       {0x01, 0x01},
                       {{127, 24}, {0, 32}}},
        AddressingCase{"VerticalFollowsPageCommands",
                       {0x20, 0x01, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07, 0xB6, 0x02, 0x10},
                       {0x01, 0x01, 0x01},
                       {{2, 48}, {2, 56}, {3, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory row k lit in column first + k, for the 64 rows of memory.
void Diagonal(sim::Controller& m, uint8_t first = 0) {
  Cmd(m, {0x20, 0x00, 0x21, first, uint8_t(first + 0x3F), 0x22, 0x00, 0x07});
  Bytes frame(64 * 8, 0);
  for (int k = 0; k < 64; ++k) frame[size_t((k / 8) * 64 + k)] = uint8_t(1 << (k % 8));
  Data(m, frame);
}

TEST(SSD1306, SegmentRemapAndComScanFlipTheGlass) {
  struct Case {
    uint8_t seg, com;
    int x, y;  // where memory column 0, row 0 shows
  } cases[] = {{0xA1, 0xC8, 0, 0}, {0xA0, 0xC8, 127, 0}, {0xA1, 0xC0, 0, 63}, {0xA0, 0xC0, 127, 63}};
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(128, 64);
    Cmd(*m, {0x8D, 0x14, 0xAF, c.seg, c.com});
    Data(*m, {0x01});
    EXPECT_EQ(Mono(m->Glass()), Only(128, 64, {{c.x, c.y}})) << std::hex << int(c.seg) << " " << int(c.com);
  }
}

// A 128 x 32 module's rows are wired to 32 consecutive COM pads: with the
// alternative pad configuration (the power-on one) the controller interleaves
// its outputs over both sides of the die, so only every other memory row
// reaches the glass, squeezed into its lower half.
TEST(SSD1306, ComPinConfigurationOfA32RowGlass) {
  std::vector<int> sequential(32), alternative(32, -1);
  for (int y = 0; y < 32; ++y) sequential[size_t(y)] = y;
  for (int y = 16; y < 32; ++y) alternative[size_t(y)] = 2 * y - 31;
  struct Case {
    uint8_t da;
    std::vector<int> shown;  // memory row on each glass row
  } cases[] = {{0x02, sequential}, {0x12, alternative}};
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(128, 32);
    Cmd(*m, kUpright);
    Cmd(*m, {0xA8, 0x1F, 0xDA, c.da});
    Diagonal(*m);
    EXPECT_EQ(LitColumns(m->Glass()), c.shown) << "DA " << std::hex << int(c.da);
  }
}

// A 64 x 32 module's rows are on alternative pads (its vendors' set-up is
// DA 12): sequential configuration shows every other row, reversed in pairs.
TEST(SSD1306, ComPinConfigurationOfA64x32Glass) {
  std::vector<int> alternative(32), sequential(32, -1);
  for (int y = 0; y < 32; ++y) alternative[size_t(y)] = y;
  for (int y = 1; y < 32; y += 2) sequential[size_t(y)] = (31 + y) / 2;
  struct Case {
    uint8_t da;
    std::vector<int> shown;
  } cases[] = {{0x12, alternative}, {0x02, sequential}};
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(64, 32);
    Cmd(*m, kUpright);
    Cmd(*m, {0xA8, 0x1F, 0xDA, c.da});
    Diagonal(*m, 32);  // the glass's columns are memory columns 32 to 95
    EXPECT_EQ(LitColumns(m->Glass()), c.shown) << "DA " << std::hex << int(c.da);
  }
}

// The controller takes no multiplex ratio below 16 (A8 00-0E are invalid and
// change nothing): an 8-row glass set up with A8 07 still scans 64 rows and
// shows memory rows 48 to 55; with A8 0F it shows rows 0 to 7.
TEST(SSD1306, EightRowGlassNeedsTheLowestMultiplexRatio) {
  struct Case {
    uint8_t mux;
    std::vector<int> shown;
  } cases[] = {{0x07, {48, 49, 50, 51, 52, 53, 54, 55}}, {0x0F, {0, 1, 2, 3, 4, 5, 6, 7}}};
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(128, 8);
    Cmd(*m, kUpright);
    Cmd(*m, {0xA8, c.mux, 0xDA, 0x02});
    Diagonal(*m);
    EXPECT_EQ(LitColumns(m->Glass()), c.shown) << "A8 " << std::hex << int(c.mux);
  }
}

std::vector<int> Rows(int from, int to, int first) {  // glass rows from..to show memory rows first..
  std::vector<int> v(64, -1);
  for (int y = from; y <= to; ++y) v[size_t(y)] = first + (y - from);
  return v;
}

TEST(SSD1306, MultiplexOffsetAndStartLine) {
  auto wrap = Rows(0, 63, 8);
  for (int y = 56; y < 64; ++y) wrap[size_t(y)] = y - 56;
  struct Case {
    const char* name;
    Bytes commands;
    std::vector<int> shown;
  } cases[] = {
      {"power-on", {}, Rows(0, 63, 0)},
      {"start line 8", {0x48}, wrap},
      {"offset 8", {0xD3, 0x08}, wrap},
      // 48 rows scanned from COM47 down: the top 16 glass rows are not driven.
      {"mux 48", {0xA8, 0x2F}, Rows(16, 63, 0)},
      {"mux 48, start line 8", {0xA8, 0x2F, 0x48}, Rows(16, 63, 8)},
      // The offset moves the scanned window up the COM outputs.
      {"mux 48, offset 8", {0xA8, 0x2F, 0xD3, 0x08}, Rows(8, 55, 0)},
      {"invalid mux ignored", {0xA8, 0x0E}, Rows(0, 63, 0)},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(128, 64);
    Cmd(*m, kUpright);
    Cmd(*m, c.commands);
    Diagonal(*m);
    EXPECT_EQ(LitColumns(m->Glass()), c.shown) << c.name;
  }
}

TEST(SSD1306, DisplayModesAndPower) {
  auto diagonal = [](int x, int y) { return x == y; };
  struct Case {
    const char* name;
    Bytes commands;
    std::function<bool(int, int)> lit;
  } cases[] = {
      {"normal", {}, diagonal},
      {"inverse", {0xA7}, [](int x, int y) { return x != y; }},
      {"inverse undone", {0xA7, 0xA6}, diagonal},
      {"entire display on", {0xA5}, [](int, int) { return true; }},
      {"entire display on, inverse", {0xA5, 0xA7}, [](int, int) { return true; }},
      {"entire display on undone", {0xA5, 0xA4}, diagonal},
      {"entire display on, 48 rows", {0xA8, 0x2F, 0xA5}, [](int, int y) { return y >= 16; }},
      {"display off", {0xAE}, [](int, int) { return false; }},
      {"charge pump off", {0x8D, 0x10}, [](int, int) { return false; }},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1306(128, 64);
    Cmd(*m, kUpright);
    Diagonal(*m);
    Cmd(*m, c.commands);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, c.lit)) << c.name;
  }
}

TEST(SSD1306, GlassIsDarkUntilChargePumpAndDisplayOn) {
  auto m = sim::NewSSD1306(128, 64);
  Cmd(*m, {0xA5});
  const auto dark = MonoOf(128, 64, [](int, int) { return false; });
  EXPECT_EQ(Mono(m->Glass()), dark);
  Cmd(*m, {0xAF});
  EXPECT_EQ(Mono(m->Glass()), dark);  // no panel supply without the pump
  Cmd(*m, {0x8D, 0x14});
  EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, [](int, int) { return true; }));
}

// Commands with parameters, parameters chosen to be command codes that would
// show (A7 inverse, A5 entire on, AE off, B4 page): none may act.
TEST(SSD1306, ParametersAreNeverTakenAsCommands) {
  auto m = sim::NewSSD1306(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0x81, 0xA7, 0xD5, 0xA5, 0xD9, 0xAE, 0xDB, 0xA7, 0x23, 0xA5, 0xD6, 0xAE, 0x26, 0x00, 0xA7, 0xA5, 0xAE,
           0x00, 0xFF,                                // horizontal scroll set-up
           0x29, 0x00, 0xA7, 0xA5, 0xAE, 0xB4,        // vertical and horizontal
           0x2C, 0x00, 0xA7, 0x01, 0xAE, 0xA5, 0xA7,  // content scroll
           0xA3, 0xA7, 0xA5, 0x2F, 0x2E, 0xE3, 0xFE, 0xAD, 0xA7, 0x20, 0xAE, 0x22, 0xA7, 0xA5, 0x21, 0xAE, 0xA7});
  Cmd(*m, {0x20, 0x02, 0xB0, 0x00, 0x10});
  Data(*m, {0x01});
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, {{0, 0}}));
}

TEST(SSD1306, ResetRestoresPowerOnRegistersAndKeepsMemory) {
  auto m = sim::NewSSD1306(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0xA7, 0xA8, 0x1F, 0xD3, 0x05, 0x45, 0x20, 0x00});
  Data(*m, {0x01});  // memory column 0, row 0
  m->SetReset(false);
  EXPECT_FALSE(m->I2CWrite(Bytes{0x00, 0xAF}));  // held in reset: no acknowledge
  Cmd(*m, {0x8D, 0x14, 0xAF});                   // and nothing is taken
  m->SetReset(true);
  const auto dark = MonoOf(128, 64, [](int, int) { return false; });
  EXPECT_EQ(Mono(m->Glass()), dark);  // display off, pump off
  Cmd(*m, {0x8D, 0x14, 0xAF});
  // Power-on orientation (A0, C0): memory (0, 0) in the opposite corner;
  // normal display, 64 rows, no offset, start line 0.
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, {{127, 63}}));
  // Page addressing again: the first byte goes to page 0, column 0, and a
  // page command takes effect.
  Cmd(*m, {0xB1});
  Data(*m, {0x02});
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, {{127, 63}, {127, 54}}));
}

TEST(SSD1306, I2CControlBytes) {
  auto m = sim::NewSSD1306(128, 64);
  // Co set: one command, one command, one data byte, then Co clear with D/C#
  // set: data up to the stop.
  EXPECT_TRUE(m->I2CWrite(Bytes{0x80, 0xB1, 0x80, 0x05, 0xC0, 0xFF, 0x40, 0x01, 0x03}));
  // Co clear, D/C# clear: every byte a command (the last one a parameter).
  EXPECT_TRUE(m->I2CWrite(Bytes{0x00, 0x8D, 0x14, 0xA1, 0xC8, 0xAF, 0xB2, 0x00, 0x10}));
  EXPECT_TRUE(m->I2CWrite(Bytes{0x40, 0x80}));
  Points lit{{0, 23}, {6, 8}, {7, 8}, {7, 9}};
  for (int y = 8; y < 16; ++y) lit.insert({5, y});
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, lit));
}

// The narrow modules' glass is on the middle segments, (128 - W) / 2 on. A
// whole frame written from column 0 (a column window 0 to W - 1) misses the
// glass by that much; written from (128 - W) / 2 it fills it. The frame has
// its top-left and bottom-right pixels lit.
TEST(SSD1306, NarrowGlassIsWrittenFromTheMiddleColumn) {
  struct Case {
    int w, h;
    uint8_t mux, da, first;
  } cases[] = {{64, 48, 0x2F, 0x12, 32}, {64, 32, 0x1F, 0x12, 32}, {72, 40, 0x27, 0x12, 28}, {96, 16, 0x0F, 0x02, 16}};
  for (const auto& c : cases) {
    for (bool centred : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (centred ? " centred" : " from column 0"));
      auto m = sim::NewSSD1306(c.w, c.h);
      const uint8_t start = centred ? c.first : 0;
      Cmd(*m, kUpright);
      Cmd(*m, {0xA8, c.mux, 0xDA, c.da, 0x20, 0x00, 0x21, start, uint8_t(start + c.w - 1), 0x22, 0x00,
               uint8_t(c.h / 8 - 1)});
      Bytes frame(size_t(c.w * c.h / 8), 0);
      frame.front() = 0x01;
      frame.back() = 0x80;
      Data(*m, frame);
      // From column 0: memory column W - 1 shows at glass column W - 1 - first.
      const Points want = centred ? Points{{0, 0}, {c.w - 1, c.h - 1}} : Points{{c.w - 1 - c.first, c.h - 1}};
      EXPECT_EQ(Mono(m->Glass()), Only(c.w, c.h, want));
    }
  }
}

// The updates a driver sends in horizontal mode: a whole frame through the
// window, then a partial one placed with page and column commands. The
// partial byte lands at its page and column; without them it would have gone
// to the window's start, where the whole frame ended.
TEST(SSD1306, APartialUpdateInHorizontalModeLandsWhereItShould) {
  auto m = sim::NewSSD1306(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07});
  Bytes frame(1024, 0);
  frame[0] = 0x01;
  Data(*m, frame);
  Cmd(*m, {0xB2, 0x0A, 0x10});
  Data(*m, {0x10});
  Cmd(*m, {0xB7, 0x04, 0x16});
  Data(*m, {0x80, 0x80});
  EXPECT_EQ(Mono(m->Glass()), Only(128, 64, {{0, 0}, {10, 20}, {100, 63}, {101, 63}}));
}

// Narrow glass shows the middle columns of the memory.
TEST(SSD1306, SmallGlassShowsTheMiddleColumns) {
  auto m = sim::NewSSD1306(64, 48);
  Cmd(*m, kUpright);
  Cmd(*m, {0xA8, 0x2F, 0x20, 0x00, 0x21, 0x20, 0x5F, 0x22, 0x00, 0x05});
  Data(*m, {0x01});  // memory column 32, row 0
  Cmd(*m, {0x21, 0x5F, 0x5F, 0x22, 0x05, 0x05});
  Data(*m, {0x80});  // memory column 95, row 47
  EXPECT_EQ(Mono(m->Glass()), Only(64, 48, {{0, 0}, {63, 47}}));
}

}  // namespace
