// The SH1107 model against command streams written from its data sheet: 16
// pages of 128 columns, each column address one common line, its start line
// command, both addressing modes, the 64 x 128 module on 64 common lines (and
// on its side as 128 x 64) and bytes it does not know.
#include <gtest/gtest.h>

#include <functional>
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
using Points = std::set<std::pair<int, int>>;

const Bytes kUpright{0xA1, 0xC8, 0xAF};

std::vector<std::string> Only(int w, const Points& pts) {
  return MonoOf(w, 128, [&](int x, int y) { return pts.count({x, y}) != 0; });
}

// A frame of `w` columns and 128 rows, pixel (x, y) lit when (x + 2 y) % 7
// is 0, sent page by page from memory column `first`.
bool FrameLit(int x, int y) { return (x + 2 * y) % 7 == 0; }

void SendFrame(sim::Controller& m, int w, int first) {
  for (int p = 0; p < 16; ++p) {
    Cmd(m, {uint8_t(0xB0 | p), uint8_t(first & 0x0F), uint8_t(0x10 | first >> 4)});
    Bytes page(size_t(w), 0);
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < 8; ++b)
        if (FrameLit(x, 8 * p + b)) page[size_t(x)] |= uint8_t(1 << b);
    Data(m, page);
  }
}

// The 1.3" module's set-up as its vendors publish it: 64 lines scanned
// (A8 3F) from the one the display offset 60 puts on COM32, normal segment
// order and COM scan.
const Bytes k64Lines{0xA8, 0x3F, 0xD3, 0x60, 0xDC, 0x00, 0xA0, 0xC0, 0xAF};

TEST(SH1107, ModuleFramesByPage) {
  struct Case {
    const char* name;
    int w, h;
    Bytes setup;
    int frameWidth, first;
    std::function<bool(int, int)> shown;
  } cases[] = {
      {"128x128", 128, 128, kUpright, 128, 0, FrameLit},
      {"64x128 from column 0", 64, 128, k64Lines, 64, 0, FrameLit},
      // From column 32 the frame's first 32 columns miss the glass: column
      // addresses 64 and on are not scanned.
      {"64x128 from column 32", 64, 128, k64Lines, 64, 32, [](int x, int y) { return x >= 32 && FrameLit(x - 32, y); }},
      // Set up as the 128 x 128 glass (all 128 lines from COM127 down, the
      // segments re-mapped), it shows column addresses 95 to 32, the frame
      // turned by a half.
      {"64x128 set up as 128x128", 64, 128, kUpright, 64, 32, [](int x, int y) { return FrameLit(63 - x, 127 - y); }},
      // On its side: 128 x 64 pixel (x, y) shows the 64 x 128 glass's (63 - y, x).
      {"128x64", 128, 64, k64Lines, 64, 0, [](int x, int y) { return FrameLit(63 - y, x); }},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1107(c.w, c.h);
    EXPECT_EQ(m->Type(), "sh1107");
    Cmd(*m, c.setup);
    SendFrame(*m, c.frameWidth, c.first);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(c.w, c.h, c.shown)) << c.name;
  }
}

TEST(SH1107, AddressingModes) {
  struct Case {
    const char* name;
    Bytes commands;
    Bytes data;
    Points lit;
  } cases[] = {
      // Page mode: the column counter stops at 127.
      {"page mode stops at column 127", {0xB5, 0x0E, 0x17}, {0x01, 0x02, 0x04}, {{126, 40}, {127, 42}}},
      // Vertical mode: pages 14, 15, then page 0 of the next column.
      {"vertical mode", {0x21, 0xBE, 0x03, 0x10}, {0x01, 0x80, 0x01}, {{3, 112}, {3, 127}, {4, 0}}},
      {"vertical then page mode", {0x21, 0x20, 0xBE, 0x03, 0x10}, {0x01, 0x01}, {{3, 112}, {4, 112}}},
      // Column 0x7F: the higher nibble is three bits.
      {"higher nibble 17", {0xBF, 0x0F, 0x17}, {0x80}, {{127, 127}}},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1107(128, 128);
    Cmd(*m, kUpright);
    Cmd(*m, c.commands);
    Data(*m, c.data);
    EXPECT_EQ(Mono(m->Glass()), Only(128, c.lit)) << c.name;
  }
}

// Memory row k lit in column k, for the 128 rows of memory.
void Diagonal(sim::Controller& m) {
  for (int p = 0; p < 16; ++p) {
    Cmd(m, {uint8_t(0xB0 | p), uint8_t((8 * p) & 0x0F), uint8_t(0x10 | (8 * p) >> 4)});
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(1 << i);
    Data(m, b);
  }
}

std::vector<int> Columns(int from, int to, int first) {  // glass columns from..to show column addresses first..
  std::vector<int> v(128, -1);
  for (int y = from; y <= to; ++y) v[size_t(y)] = (first + (y - from)) % 128;
  return v;
}

// The glass turned over its diagonal, so that LitColumns reads, for each
// glass column, the row of its lit pixel.
sim::Picture Transposed(const sim::Picture& p) {
  sim::Picture t(p.Height, p.Width);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) t.Put(y, x, p.At(x, y));
  return t;
}

// The common lines show column addresses: start line, offset and multiplex
// ratio move and cut the glass's columns. With the diagonal in memory, the
// lit pixel of a glass column is on the row of the column address it shows.
TEST(SH1107, StartLineOffsetAndMultiplex) {
  struct Case {
    const char* name;
    Bytes commands;
    std::vector<int> shown;  // the column address on each glass column
  } cases[] = {
      {"power-on", {}, Columns(0, 127, 0)},
      {"start line 8 (DC 08)", {0xDC, 0x08}, Columns(0, 127, 8)},
      {"start line 100", {0xDC, 0x64}, Columns(0, 127, 100)},
      {"offset 8", {0xD3, 0x08}, Columns(0, 127, 8)},
      {"40-7F set no start line", {0x48}, Columns(0, 127, 0)},
      // 64 lines scanned from COM63 down: the left 64 glass columns are not driven.
      {"multiplex 64", {0xA8, 0x3F}, Columns(64, 127, 0)},
      {"multiplex 64, offset 64", {0xA8, 0x3F, 0xD3, 0x40}, Columns(0, 63, 0)},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1107(128, 128);
    Cmd(*m, kUpright);
    Cmd(*m, c.commands);
    Diagonal(*m);
    EXPECT_EQ(LitColumns(Transposed(m->Glass())), c.shown) << c.name;
  }
}

TEST(SH1107, PowerAndDisplayModes) {
  auto diagonal = [](int x, int y) { return x == y; };
  auto dark = [](int, int) { return false; };
  struct Case {
    const char* name;
    Bytes commands;
    std::function<bool(int, int)> lit;
  } cases[] = {
      {"on without any power command", {}, diagonal},
      {"DC-DC off (80)", {0xAD, 0x80}, dark},
      {"DC-DC off (8A)", {0xAD, 0x8A}, dark},
      {"DC-DC on again (81)", {0xAD, 0x80, 0xAD, 0x81}, diagonal},
      {"display off", {0xAE}, dark},
      {"inverse", {0xA7}, [](int x, int y) { return x != y; }},
      {"entire display on", {0xA5}, [](int, int) { return true; }},
      {"COM scan normal", {0xC0}, [](int x, int y) { return x == 127 - y; }},
      {"segment re-map off", {0xA0}, [](int x, int y) { return x == 127 - y; }},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1107(128, 128);
    Cmd(*m, kUpright);
    Diagonal(*m);
    Cmd(*m, c.commands);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 128, c.lit)) << c.name;
  }
}

// Bytes of the SSD1306 and SH1106 set-ups that are no SH1107 commands: after
// page 0, column 0x25, each stream, then one data byte 01.
TEST(SH1107, BytesOfOtherControllers) {
  struct Case {
    const char* name;
    Bytes commands;
    std::pair<int, int> lit;
  } cases[] = {
      {"nothing", {}, {0x25, 0}},
      {"charge pump 8D 14: higher nibble 4", {0x8D, 0x14}, {0x45, 0}},
      {"pads DA 12: higher nibble 2", {0xDA, 0x12}, {0x25, 0}},
      {"pads DA 02: lower nibble 2", {0xDA, 0x02}, {0x22, 0}},
      {"SSD1306 page window 22 00 07: lower nibble 7", {0x22, 0x00, 0x07}, {0x27, 0}},
      {"higher nibble 18-1F is no command", {0x18}, {0x25, 0}},
      // Its own double-byte commands take any next byte as their parameter.
      {"contrast B3", {0x81, 0xB3}, {0x25, 0}},
      {"start line DC B5: a parameter, not page 5", {0xDC, 0xB5, 0xDC, 0x00}, {0x25, 0}},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1107(128, 128);
    Cmd(*m, kUpright);
    Cmd(*m, {0xB0, 0x05, 0x12});
    Cmd(*m, c.commands);
    Data(*m, {0x01});
    EXPECT_EQ(Mono(m->Glass()), Only(128, {c.lit})) << c.name;
  }
}

TEST(SH1107, ResetRestoresPowerOnValues) {
  auto m = sim::NewSH1107(128, 128);
  Cmd(*m, kUpright);
  Cmd(*m, {0xAD, 0x80, 0xA7, 0xDC, 0x05, 0x21, 0xB4, 0x03, 0x11});
  m->SetReset(false);
  EXPECT_FALSE(m->I2CWrite(Bytes{0x00, 0xAF}));
  m->SetReset(true);
  EXPECT_EQ(Mono(m->Glass()), Only(128, {}));  // display off
  EXPECT_TRUE(m->I2CWrite(Bytes{0x00, 0xAF}));
  EXPECT_TRUE(m->I2CWrite(Bytes{0x40, 0x01, 0x01}));
  // DC-DC on, normal, start line 0, page addressing from page 0, column 0;
  // power-on orientation (A0, C0): memory (0, 0) in the opposite corner.
  EXPECT_EQ(Mono(m->Glass()), Only(128, {{127, 127}, {126, 127}}));
}

}  // namespace
