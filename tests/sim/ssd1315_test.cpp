// The SSD1315 model: the SSD1306's command set and addressing, its charge
// pump's voltage settings and its current reference command.
#include <gtest/gtest.h>

#include "sim/glass.h"
#include "sim/models.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::Mono;
using simtest::MonoOf;

// Lit only with the pump on (8D bit 2, at any of its voltages) and display on;
// the current reference (AD) changes nothing shown.
TEST(SSD1315, ChargePumpAndReference) {
  struct Case {
    const char* name;
    Bytes commands;
    bool lit;
  } cases[] = {
      {"no pump", {0xAF}, false},
      {"pump 7.5 V", {0x8D, 0x14, 0xAF}, true},
      {"pump 8.5 V", {0x8D, 0x94, 0xAF}, true},
      {"pump 9 V", {0x8D, 0x95, 0xAF}, true},
      {"pump off", {0x8D, 0x14, 0x8D, 0x10, 0xAF}, false},
      {"pump on, display off", {0x8D, 0x14}, false},
      {"internal reference", {0x8D, 0x14, 0xAD, 0x30, 0xAF}, true},
      {"external reference", {0x8D, 0x14, 0xAD, 0x00, 0xAF}, true},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1315(128, 64);
    Cmd(*m, {0xA5});
    Cmd(*m, c.commands);
    EXPECT_EQ(Mono(m->Glass()), MonoOf(128, 64, [&](int, int) { return c.lit; })) << c.name;
  }
}

// A 128 x 32 module on sequential COM pads (DA 02), 32 rows multiplexed,
// written whole in horizontal mode: its top-left and bottom-right pixels.
TEST(SSD1315, A128x32GlassWrittenThroughTheWindow) {
  auto m = sim::NewSSD1315(128, 32);
  EXPECT_EQ(m->Type(), "ssd1315");
  Cmd(*m, {0x8D, 0x14, 0xA1, 0xC8, 0xA8, 0x1F, 0xDA, 0x02, 0xAF, 0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x03});
  Bytes frame(512, 0);
  frame.front() = 0x01;
  frame.back() = 0x80;
  Data(*m, frame);
  EXPECT_EQ(Mono(m->Glass()),
            MonoOf(128, 32, [](int x, int y) { return (x == 0 && y == 0) || (x == 127 && y == 31); }));
}

}  // namespace
