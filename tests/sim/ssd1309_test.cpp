// The SSD1309 model against command streams written from its data sheet: the
// SSD1306's addressing without its charge pump, its command lock and its
// longer scroll set-ups.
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

// The modules' upright set-up: segment and COM remap, on. No pump command.
const Bytes kUpright{0xA1, 0xC8, 0xAF};

std::vector<std::string> Only(const Points& pts) {
  return MonoOf(128, 64, [&](int x, int y) { return pts.count({x, y}) != 0; });
}

// The panel's supply is external: display on lights it, display off darkens
// it, and there is no pump to switch off.
TEST(SSD1309, LightsOnDisplayOnAlone) {
  struct Case {
    const char* name;
    Bytes commands;
    bool lit;
  } cases[] = {
      {"display on", {0xAF}, true},
      {"display off", {0xAF, 0xAE}, false},
      {"never switched on", {}, false},
      {"pump off is no command", {0xAF, 0x8D, 0x10}, true},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1309(128, 64);
    Cmd(*m, {0xA1, 0xC8, 0xA5});  // entire display on
    Cmd(*m, c.commands);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, [&](int, int) { return c.lit; })) << c.name;
  }
}

// 8D is no SSD1309 command: it is passed over and its parameter taken as the
// command byte it is. After page 1, column 0x05, then the stream, one data
// byte 01: where it lands.
TEST(SSD1309, PumpCommandBytesAreReadAsOtherCommands) {
  struct Case {
    const char* name;
    Bytes commands;
    std::pair<int, int> lit;
  } cases[] = {
      {"nothing", {}, {5, 8}},
      {"8D 14: higher column nibble 4", {0x8D, 0x14}, {0x45, 8}},
      {"8D 10: higher column nibble 0", {0x8D, 0x10}, {5, 8}},
      {"8D 03: lower column nibble 3", {0x8D, 0x03}, {3, 8}},
      {"AD 10 (no current reference): higher nibble 0", {0x15, 0xAD, 0x10}, {5, 8}},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1309(128, 64);
    Cmd(*m, kUpright);
    Cmd(*m, {0xB1, 0x05, 0x10});
    Cmd(*m, c.commands);
    Data(*m, {0x01});
    EXPECT_EQ(Mono(m->Glass()), Only({c.lit})) << c.name;
  }
}

// Horizontal addressing through a window, as on the SSD1306: columns 16-18 of
// pages 1-2, the seventh byte wraps to the window's start.
TEST(SSD1309, HorizontalAddressingThroughAWindow) {
  auto m = sim::NewSSD1309(128, 64);
  Cmd(*m, kUpright);
  Cmd(*m, {0x20, 0x00, 0x21, 0x10, 0x12, 0x22, 0x01, 0x02});
  Data(*m, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40});
  EXPECT_EQ(Mono(m->Glass()), Only({{16, 14}, {17, 9}, {18, 10}, {16, 19}, {17, 20}, {18, 21}}));
}

// Each scroll set-up takes seven parameters (the last two its start and end
// column): an A7 in seventh place is a parameter, the A7 after it inverts.
TEST(SSD1309, ScrollSetUpsTakeSevenParameters) {
  for (uint8_t c : {0x26, 0x27, 0x29, 0x2A, 0x2C, 0x2D}) {
    for (bool inverseAfter : {false, true}) {
      auto m = sim::NewSSD1309(128, 64);
      Cmd(*m, kUpright);
      Bytes stream{c, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0xA7};
      if (inverseAfter) stream.push_back(0xA7);
      Cmd(*m, stream);
      EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, [&](int, int) { return inverseAfter; }))
          << std::hex << int(c) << (inverseAfter ? " then A7" : "");
    }
  }
}

TEST(SSD1309, CommandLockTakesOnlyTheUnlock) {
  auto m = sim::NewSSD1309(128, 64);
  EXPECT_EQ(m->Type(), "ssd1309");
  Cmd(*m, {0xA1, 0xC8, 0xFD, 0x16, 0xAF, 0xA5});
  Data(*m, {0xFF});
  const auto dark = Only({});
  EXPECT_EQ(Mono(m->Glass()), dark);
  Cmd(*m, {0xFD, 0x12, 0xAF});
  EXPECT_EQ(Mono(m->Glass()), dark);  // the locked data byte never reached memory
  Data(*m, {0x01});
  EXPECT_EQ(Mono(m->Glass()), Only({{0, 0}}));
}

TEST(SSD1309, ResetUnlocksAndSwitchesOff) {
  auto m = sim::NewSSD1309(128, 64);
  Cmd(*m, {0xAF, 0xFD, 0x16});
  m->SetReset(false);
  m->SetReset(true);
  EXPECT_EQ(Mono(m->Glass()), Only({}));
  Cmd(*m, {0xAF});
  Data(*m, {0x01});  // power-on orientation: memory (0, 0) in the far corner
  EXPECT_EQ(Mono(m->Glass()), Only({{127, 63}}));
}

}  // namespace
