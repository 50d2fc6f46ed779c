// 16-bit pixels are stored a row run at a time when they come in bulk; the
// glass must show exactly what the same bytes show when they come one at a
// time (each unit then goes through the address counters alone): for every
// mirroring of MADCTL, windows cut off by the memory's edges, windows whose
// start lies past their end, writes that wrap past the window's end, and
// units split between two writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sim/models.h"
#include "sim/tft.h"

namespace {

using namespace simtest;

struct Win {
  int xs, xe, ys, ye;
};

// The same set-up on a fresh controller: 16-bit pixels, MADCTL `madctl`, the
// window, memory write.
sim::ControllerPtr ready(const std::function<sim::ControllerPtr(int, int)>& make, int w, int h, uint8_t madctl,
                         Win win) {
  auto m = make(w, h);
  SleepOut(*m);
  Steps(*m, {{0x3A, {0x55}}, {0x36, {madctl}}, {0x29, {}}});
  Window(*m, win.xs, win.xe, win.ys, win.ye);
  Cmd(*m, {0x2C});
  return m;
}

TEST(MipiRuns, BulkPixelsShowAsOneAtATime) {
  struct Model {
    const char* name;
    std::function<sim::ControllerPtr(int, int)> make;
    int w, h;
  };
  const Model models[] = {{"st7789 240x320", sim::NewST7789, 240, 320}, {"st7735 128x160", sim::NewST7735, 128, 160}};
  const Win windows[] = {
      {0, 239, 0, 319},      // the whole glass of the ST7789
      {3, 9, 2, 6},          // a small window, written over and over
      {100, 260, 150, 330},  // past the memory's right and bottom edges
      {20, 10, 5, 8},        // the start past the end: one column a row
      {7, 12, 9, 3},         // rows from past the end wrap to the start
  };
  const uint8_t madctls[] = {0x00, 0x40, 0x80, 0xC0, 0x20, 0xE0, 0x08};
  uint32_t seed = 1;
  int blank = 0;  // cases whose glass shows nothing
  for (const Model& mo : models) {
    for (const Win& win : windows) {
      for (uint8_t madctl : madctls) {
        SCOPED_TRACE(testing::Message() << mo.name << " window " << win.xs << "," << win.xe << "," << win.ys << ","
                                        << win.ye << " madctl " << int(madctl));
        // More than the window holds, and an odd number of bytes.
        const int area = (std::abs(win.xe - win.xs) + 1) * (std::abs(win.ye - win.ys) + 1);
        Bytes px(size_t(2 * area + 2 * 37 + 1));
        for (uint8_t& b : px) {
          seed = seed * 1664525u + 1013904223u;
          b = uint8_t(seed >> 24);
        }
        auto bulk = ready(mo.make, mo.w, mo.h, madctl, win);
        auto split = ready(mo.make, mo.w, mo.h, madctl, win);
        auto single = ready(mo.make, mo.w, mo.h, madctl, win);
        Data(*bulk, px);
        const size_t cut = 2 * size_t(area / 3) + 1;  // a unit split between two writes
        Data(*split, Bytes(px.begin(), px.begin() + std::ptrdiff_t(cut)));
        Data(*split, Bytes(px.begin() + std::ptrdiff_t(cut), px.end()));
        for (uint8_t b : px) Data(*single, {b});
        // The odd byte's unit completed by the next write alike.
        for (auto* m : {&bulk, &split, &single}) Data(**m, {0xF8, 0x1F});
        const sim::Picture want = single->Glass();
        if (std::count(want.RGB.begin(), want.RGB.end(), 0) == std::ptrdiff_t(want.RGB.size())) ++blank;
        EXPECT_EQ(bulk->Glass().RGB, want.RGB);
        EXPECT_EQ(split->Glass().RGB, want.RGB);
      }
    }
  }
  // Only the ST7735's window past both edges, exchanged by MV (0x20, 0xE0),
  // lands wholly outside its memory.
  EXPECT_EQ(blank, 2);
}

}  // namespace
