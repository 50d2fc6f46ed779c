// The SSD1322 model against command streams written from its data sheet: the
// 256 x 64 module's set-up and window, nibble order under the re-map, grey
// levels, address increments, display modes and what leaves the glass dark.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "sim/glass.h"
#include "sim/models.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using Levels = std::function<int(int, int)>;  // glass (x, y) -> grey level 0-15

// A command with its parameters (data bytes).
void Send(sim::Controller& m, uint8_t command, const Bytes& params = {}) {
  Cmd(m, {command});
  if (!params.empty()) Data(m, params);
}

// The set-up the 256 x 64 modules' vendors publish: unlock, off, clock,
// multiplex 64, offset 0, start line 0, re-map 14 11 (nibble re-map, COM scan
// re-map, dual COM lines), internal VDD, VSL, contrast, current, default grey
// table, phase length, enhancement, pre-charge, VCOMH, normal, on.
void VendorSetUp(sim::Controller& m) {
  Send(m, 0xFD, {0x12});
  Send(m, 0xAE);
  Send(m, 0xB3, {0x91});
  Send(m, 0xCA, {0x3F});
  Send(m, 0xA2, {0x00});
  Send(m, 0xA1, {0x00});
  Send(m, 0xA0, {0x14, 0x11});
  Send(m, 0xAB, {0x01});
  Send(m, 0xB4, {0xA0, 0xFD});
  Send(m, 0xC1, {0x9F});
  Send(m, 0xC7, {0x0F});
  Send(m, 0xB9);
  Send(m, 0xB1, {0xE2});
  Send(m, 0xD1, {0x82, 0x20});
  Send(m, 0xBB, {0x1F});
  Send(m, 0xB6, {0x08});
  Send(m, 0xBE, {0x07});
  Send(m, 0xA6);
  Send(m, 0xAF);
}

// Compares every pixel of the glass with grey 17 * level.
void ExpectLevels(const sim::Picture& p, int w, int h, const Levels& level) {
  ASSERT_EQ(p.Width, w);
  ASSERT_EQ(p.Height, h);
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t g = uint8_t(17 * level(x, y));
      const auto got = p.At(x, y);
      if (got != std::array<uint8_t, 3>{g, g, g} && bad++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                      << " want grey " << int(g);
    }
  }
  EXPECT_EQ(bad, 0);
}

// A 256 x 64 frame, pixel (x, y) at level (x + 3 y) mod 16, two pixels a byte,
// the left one in the high nibble.
Bytes Frame() {
  Bytes f;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; x += 2) f.push_back(uint8_t(((x + 3 * y) % 16) << 4 | (x + 1 + 3 * y) % 16));
  return f;
}

int FrameLevel(int x, int y) { return (x + 3 * y) % 16; }

// The frame written through a 64-column window: from column address 1C it
// fills the glass in all 16 levels; from 00 it lands 112 pixels left of the
// glass, whose first 144 columns then show the frame's last 144.
TEST(SSD1322, ModuleFrameThroughTheWindow) {
  struct Case {
    const char* name;
    uint8_t first;
    Levels shown;
  } cases[] = {
      {"from 1C", 0x1C, FrameLevel},
      {"from 00", 0x00, [](int x, int y) { return x + 112 < 256 ? FrameLevel(x + 112, y) : 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sim::NewSSD1322(256, 64);
    EXPECT_EQ(m->Type(), "ssd1322");
    VendorSetUp(*m);
    Send(*m, 0x15, {c.first, uint8_t(c.first + 0x3F)});
    Send(*m, 0x75, {0x00, 0x3F});
    Send(*m, 0x5C, Frame());
    ExpectLevels(m->Glass(), 256, 64, c.shown);
  }
}

// One column address (four pixels) written 12 34 at column 1C, row 0, under
// each re-map: which glass pixels show which level.
TEST(SSD1322, NibbleOrderAndRemap) {
  using Shown = std::map<std::pair<int, int>, int>;
  struct Case {
    const char* name;
    uint8_t remap;
    Shown shown;
  } cases[] = {
      {"nibble re-map: high nibble first", 0x14, {{{0, 0}, 1}, {{1, 0}, 2}, {{2, 0}, 3}, {{3, 0}, 4}}},
      {"no nibble re-map: reversed", 0x10, {{{0, 0}, 4}, {{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 1}}},
      // Column re-map reverses the segments: column 1C's pixels at the
      // glass's right end (segments 367 to 364), last pixel leftmost.
      {"column and nibble re-map", 0x16, {{{252, 0}, 4}, {{253, 0}, 3}, {{254, 0}, 2}, {{255, 0}, 1}}},
      {"column re-map alone", 0x12, {{{252, 0}, 1}, {{253, 0}, 2}, {{254, 0}, 3}, {{255, 0}, 4}}},
      // Without COM scan re-map the rows run bottom up.
      {"no COM re-map", 0x04, {{{0, 63}, 1}, {{1, 63}, 2}, {{2, 63}, 3}, {{3, 63}, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sim::NewSSD1322(256, 64);
    VendorSetUp(*m);
    Send(*m, 0xA0, {c.remap, 0x11});
    Send(*m, 0x15, {0x1C, 0x5B});
    Send(*m, 0x75, {0x00, 0x3F});
    Send(*m, 0x5C, {0x12, 0x34});
    ExpectLevels(m->Glass(), 256, 64, [&](int x, int y) {
      const auto it = c.shown.find({x, y});
      return it == c.shown.end() ? 0 : it->second;
    });
  }
}

// A window of two column addresses by two rows, five words: horizontal
// increment fills columns first, vertical rows first; the fifth wraps to the
// window's start.
TEST(SSD1322, AddressIncrementWrapsInTheWindow) {
  struct Case {
    const char* name;
    uint8_t remap;
    std::map<std::pair<int, int>, int> shown;  // level of the first pixel of each address
  } cases[] = {
      {"horizontal", 0x14, {{{0, 0}, 5}, {{4, 0}, 2}, {{0, 1}, 3}, {{4, 1}, 4}}},
      {"vertical", 0x15, {{{0, 0}, 5}, {{0, 1}, 2}, {{4, 0}, 3}, {{4, 1}, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sim::NewSSD1322(256, 64);
    VendorSetUp(*m);
    Send(*m, 0xA0, {c.remap, 0x11});
    Send(*m, 0x15, {0x1C, 0x1D});
    Send(*m, 0x75, {0x00, 0x01});
    Send(*m, 0x5C, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0x50, 0x00});
    ExpectLevels(m->Glass(), 256, 64, [&](int x, int y) {
      const auto it = c.shown.find({x, y});
      return it == c.shown.end() ? 0 : it->second;
    });
  }
}

// The frame on the glass, then each stream: what the glass shows.
TEST(SSD1322, DisplayModesAndDarkStates) {
  auto zero = [](int, int) { return 0; };
  struct Case {
    const char* name;
    std::function<void(sim::Controller&)> apply;
    Levels shown;
  } cases[] = {
      {"normal", [](sim::Controller&) {}, FrameLevel},
      {"inverse", [](sim::Controller& m) { Send(m, 0xA7); }, [](int x, int y) { return 15 - FrameLevel(x, y); }},
      {"entire display on", [](sim::Controller& m) { Send(m, 0xA5); }, [](int, int) { return 15; }},
      {"entire display off", [](sim::Controller& m) { Send(m, 0xA4); }, zero},
      {"display off", [](sim::Controller& m) { Send(m, 0xAE); }, zero},
      {"reset line", [](sim::Controller& m) { m.SetReset(false), m.SetReset(true); }, zero},
      {"start line 1", [](sim::Controller& m) { Send(m, 0xA1, {0x01}); },
       [](int x, int y) { return y < 63 ? FrameLevel(x, y + 1) : 0; }},
      {"partial display rows 0 to 9",
       [](sim::Controller& m) {
         Send(m, 0xA8, {0x00, 0x09});
       },
       [](int x, int y) { return y < 10 ? FrameLevel(x, y) : 0; }},
      {"partial display off",
       [](sim::Controller& m) {
         Send(m, 0xA8, {0x00, 0x09}), Send(m, 0xA9);
       },
       FrameLevel},
      // Locked: the inverse and off commands are not taken.
      {"locked", [](sim::Controller& m) { Send(m, 0xFD, {0x16}), Send(m, 0xA7), Send(m, 0xAE); }, FrameLevel},
      {"unlocked again", [](sim::Controller& m) { Send(m, 0xFD, {0x16}), Send(m, 0xFD, {0x12}), Send(m, 0xAE); }, zero},
      // A command ends the memory write: its data are parameters, not pixels;
      // the grey table's fifteen bytes change nothing shown.
      {"data after another command",
       [](sim::Controller& m) {
         Send(m, 0x75, {0x00, 0x3F});
         Send(m, 0xB8, Bytes(15, 0xFF));
       },
       FrameLevel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sim::NewSSD1322(256, 64);
    VendorSetUp(*m);
    Send(*m, 0x15, {0x1C, 0x5B});
    Send(*m, 0x75, {0x00, 0x3F});
    Send(*m, 0x5C, Frame());
    c.apply(*m);
    ExpectLevels(m->Glass(), 256, 64, c.shown);
  }
}

TEST(SSD1322, DarkUntilDisplayOnAndNoI2C) {
  auto m = sim::NewSSD1322(256, 64);
  Send(*m, 0xA5);
  ExpectLevels(m->Glass(), 256, 64, [](int, int) { return 0; });
  Send(*m, 0xAF);
  ExpectLevels(m->Glass(), 256, 64, [](int, int) { return 15; });
  EXPECT_FALSE(m->I2CWrite(Bytes{0x00, 0xAE}));
}

}  // namespace
