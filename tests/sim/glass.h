// Helpers for the controller model tests: feeding byte streams and reading
// monochrome glass back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline void Cmd(sim::Controller& c, const Bytes& b) { c.Write(b, false); }
inline void Data(sim::Controller& c, const Bytes& b) { c.Write(b, true); }

// The monochrome glass as rows of '#' (lit) and '.' (dark); any other colour
// than full white or black is an 'X' so that it fails every comparison.
inline std::vector<std::string> Mono(const sim::Picture& p) {
  std::vector<std::string> rows(size_t(p.Height), std::string(size_t(p.Width), '.'));
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      const auto c = p.At(x, y);
      if (c == std::array<uint8_t, 3>{255, 255, 255})
        rows[size_t(y)][size_t(x)] = '#';
      else if (c != std::array<uint8_t, 3>{0, 0, 0})
        rows[size_t(y)][size_t(x)] = 'X';
    }
  }
  return rows;
}

// The glass expected when exactly the pixels for which `lit` holds are lit.
inline std::vector<std::string> MonoOf(int w, int h, const std::function<bool(int, int)>& lit) {
  std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (lit(x, y)) rows[size_t(y)][size_t(x)] = '#';
  return rows;
}

// For a glass on which every row holds at most one lit pixel: the column of
// each row's lit pixel, or -1.
inline std::vector<int> LitColumns(const sim::Picture& p) {
  const auto rows = Mono(p);
  std::vector<int> out;
  for (const auto& r : rows) {
    const auto first = r.find('#');
    EXPECT_EQ(r.find_first_not_of('.', first == std::string::npos ? 0 : first + 1), std::string::npos)
        << "row with more than one lit pixel: " << r;
    out.push_back(first == std::string::npos ? -1 : int(first));
  }
  return out;
}

}  // namespace simtest
