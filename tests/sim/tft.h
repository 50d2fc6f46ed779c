// Helpers for the colour controller model tests: sleep-out, windows, 16-bit
// pixels, command steps and whole-glass comparisons.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "sim/glass.h"

namespace simtest {

using RGB = std::array<uint8_t, 3>;
using Pixels = std::map<std::pair<int, int>, RGB>;

constexpr RGB kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// Sleep-out and the 5 ms the controller needs before the next command.
inline void SleepOut(sim::Controller& m) {
  using namespace std::chrono_literals;
  Cmd(m, {0x11});
  m.Advance(5ms);
}

inline void Window(sim::Controller& m, int xs, int xe, int ys, int ye) {
  Cmd(m, {0x2A});
  Data(m, {uint8_t(xs >> 8), uint8_t(xs), uint8_t(xe >> 8), uint8_t(xe)});
  Cmd(m, {0x2B});
  Data(m, {uint8_t(ys >> 8), uint8_t(ys), uint8_t(ye >> 8), uint8_t(ye)});
}

inline Bytes Pixels565(std::initializer_list<uint16_t> px) {
  Bytes b;
  for (uint16_t v : px) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
  return b;
}

// A command and its parameters.
struct Step {
  uint8_t command;
  Bytes params;
};

inline void Steps(sim::Controller& m, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    Cmd(m, {s.command});
    if (!s.params.empty()) Data(m, s.params);
  }
}

// Compares the whole glass with `expect`, every other pixel `rest`; reports
// the first few differences.
inline void ExpectGlass(const sim::Picture& p, const Pixels& expect, RGB rest = kBlack) {
  int bad = 0;
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      const auto it = expect.find({x, y});
      const RGB want = it == expect.end() ? rest : it->second;
      const RGB got = p.At(x, y);
      if (got != want && bad++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                      << " want " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
    }
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace simtest
