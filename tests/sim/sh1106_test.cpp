// The SH1106 model against command streams written from the controller's
// command table, and against SSD1306 commands it does not have.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "sim/glass.h"
#include "sim/models.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::Mono;
using simtest::MonoOf;
using Points = std::set<std::pair<int, int>>;

const Bytes kUpright{0xA1, 0xC8, 0xAF};

std::vector<std::string> Only(const Points& pts) {
  return MonoOf(128, 64, [&](int x, int y) { return pts.count({x, y}) != 0; });
}

TEST(SH1106, GlassShowsMemoryColumns2To129) {
  auto m = sim::NewSH1106(128, 64);
  Cmd(*m, kUpright);
  Bytes page(132, 0);
  page[0] = page[1] = page[130] = page[131] = 0xFF;  // off the glass
  page[2] = 0x01;
  page[129] = 0x80;
  Cmd(*m, {0xB0, 0x00, 0x10});
  Data(*m, page);
  EXPECT_EQ(Mono(m->Glass()), Only({{0, 0}, {127, 7}}));
}

TEST(SH1106, ColumnCounterStopsAtTheLastColumn) {
  auto m = sim::NewSH1106(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0xB3, 0x01, 0x18});  // page 3, column 129
  Data(*m, {0x01, 0x00, 0x00, 0x02, 0x04, 0x08});
  EXPECT_EQ(Mono(m->Glass()), Only({{127, 24}}));  // nothing reached columns 0 to 2
}

TEST(SH1106, ReadModifyWriteRestoresTheColumn) {
  auto m = sim::NewSH1106(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0xB0, 0x00, 0x11, 0xE0});  // column 16
  Data(*m, {0x01, 0x02});
  Cmd(*m, {0xEE});
  Data(*m, {0x04});
  EXPECT_EQ(Mono(m->Glass()), Only({{14, 2}, {15, 1}}));
}

// After page 0, column 0x25 (glass column 35), each stream, then one data
// byte 01: where its pixel shows.
TEST(SH1106, CommandsOfTheSSD1306AndParameters) {
  struct Case {
    const char* name;
    Bytes commands;
    std::pair<int, int> lit;
  } cases[] = {
      {"nothing", {}, {35, 0}},
      // 20 is no command; its parameter 00 sets the lower column nibble.
      {"addressing mode", {0x20, 0x00}, {30, 0}},
      // 00: lower nibble; 7F: start line 63, memory row 0 one row down.
      {"column window", {0x21, 0x00, 0x7F}, {30, 1}},
      {"page window", {0x22, 0x00, 0x07}, {37, 0}},
      // 14: higher nibble 4.
      {"charge pump", {0x8D, 0x14}, {67, 0}},
      {"scroll off and on", {0x2E, 0x2F}, {35, 0}},
      {"horizontal scroll set-up", {0x26, 0x00, 0x00, 0x00, 0x07, 0x00, 0xFF}, {30, 0}},
      // Its own double-byte commands take any next byte as their parameter.
      {"contrast A7", {0x81, 0xA7}, {35, 0}},
      {"DC-DC on", {0xAD, 0x8B}, {35, 0}},
      {"pads B3", {0xDA, 0xB3}, {35, 0}},  // a parameter, not page 3
      {"pump voltage", {0x32}, {35, 0}},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1106(128, 64);
    Cmd(*m, kUpright);
    Cmd(*m, {0xB0, 0x05, 0x12});
    Cmd(*m, c.commands);
    Data(*m, {0x01});
    EXPECT_EQ(Mono(m->Glass()), Only({c.lit})) << c.name;
  }
}

// The SH1106 reads an SSD1306 window (21, 22 and their parameters) byte by
// byte: 21 and 22 are no commands, a last column of 7F or 5F a display start
// line (3F is no command), the rest column nibbles. A frame with its top-left and
// bottom-right pixels lit, sent after such a window, shows moved down a row
// (start line 63) or not at all (96 x 16: start line 31 shows memory rows the
// pages never reach); sent with page and column commands alone it fills the
// glass.
TEST(SH1106, AnSSD1306WindowMovesOrHidesThePicture) {
  struct Case {
    int w, h;
    uint8_t mux, da;
    Points withWindow;
  } cases[] = {
      {128, 32, 0x1F, 0x02, {{0, 1}}},
      {96, 16, 0x0F, 0x02, {}},
      {64, 48, 0x2F, 0x12, {{0, 0}, {63, 47}}},
      {128, 64, 0x3F, 0x12, {{0, 1}, {127, 0}}},  // memory row 63 comes round to the top
  };
  for (const auto& c : cases) {
    for (bool window : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (window ? " with window" : ""));
      auto m = sim::NewSH1106(c.w, c.h);
      Cmd(*m, {0xA8, c.mux, 0xDA, c.da, 0xA1, 0xC8, 0xAF});
      if (window) Cmd(*m, {0x21, 0x00, uint8_t(c.w - 1), 0x22, 0x00, uint8_t(c.h / 8 - 1)});
      for (int p = 0; p < c.h / 8; ++p) {
        Cmd(*m, {uint8_t(0xB0 | p), 0x02, 0x10});
        Bytes page(size_t(c.w), 0);
        if (p == 0) page.front() = 0x01;
        if (p == c.h / 8 - 1) page.back() = 0x80;
        Data(*m, page);
      }
      const Points want = window ? c.withWindow : Points{{0, 0}, {c.w - 1, c.h - 1}};
      EXPECT_EQ(Mono(m->Glass()), MonoOf(c.w, c.h, [&](int x, int y) { return want.count({x, y}) != 0; }));
    }
  }
}

TEST(SH1106, PowerAndDisplayModes) {
  auto diagonal = [](int x, int y) { return x == y; };
  struct Case {
    const char* name;
    Bytes commands;
    std::function<bool(int, int)> lit;
  } cases[] = {
      {"on without a charge-pump command", {}, diagonal},
      {"DC-DC off", {0xAD, 0x8A}, [](int, int) { return false; }},
      {"DC-DC on again", {0xAD, 0x8A, 0xAD, 0x8B}, diagonal},
      {"display off", {0xAE}, [](int, int) { return false; }},
      {"inverse", {0xA7}, [](int x, int y) { return x != y; }},
      {"entire display on", {0xA5}, [](int, int) { return true; }},
      {"start line 1", {0x41}, [](int x, int y) { return x == (y + 1) % 64; }},
      {"offset 1", {0xD3, 0x01}, [](int x, int y) { return x == (y + 1) % 64; }},
      {"COM scan normal", {0xC0}, [](int x, int y) { return x == 63 - y; }},
      {"segment remap off", {0xA0}, [](int x, int y) { return x == 127 - y; }},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSH1106(128, 64);
    Cmd(*m, kUpright);
    for (int page = 0; page < 8; ++page) {  // memory row k lit in glass column k
      Cmd(*m, {uint8_t(0xB0 | page), 0x02, 0x10});
      Bytes row(64, 0);
      for (int b = 0; b < 8; ++b) row[size_t(page * 8 + b)] = uint8_t(1 << b);
      Data(*m, row);
    }
    Cmd(*m, c.commands);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, c.lit)) << c.name;
  }
}

TEST(SH1106, ResetRestoresPowerOnValues) {
  auto m = sim::NewSH1106(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0xAD, 0x8A, 0xA7, 0x45, 0xB4, 0x03, 0x11});
  m->SetReset(false);
  EXPECT_FALSE(m->I2CWrite(Bytes{0x00, 0xAF}));
  m->SetReset(true);
  EXPECT_EQ(Mono(m->Glass()), Only({}));              // display off
  EXPECT_TRUE(m->I2CWrite(Bytes{0x00, 0xAF, 0x02}));  // page 0, column 2
  EXPECT_TRUE(m->I2CWrite(Bytes{0x40, 0x01}));
  // DC-DC on, normal display, start line 0, power-on orientation: memory
  // column 2 row 0 in the opposite corner.
  EXPECT_EQ(Mono(m->Glass()), Only({{127, 63}}));
}

}  // namespace
