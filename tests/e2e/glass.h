// The simulated glass as the snapshots show it: lit or not, pixel by pixel,
// and the bars of a spectrum on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.h"
#include "image/decode.h"

namespace e2e {

// A snapshot's pixels: lit or not, row by row; empty when it does not decode
// (not yet written).
struct Glass {
  int w = 0, h = 0;
  std::vector<bool> lit;
  bool At(int x, int y) const { return lit[size_t(y) * size_t(w) + size_t(x)]; }
  int Lit() const { return int(std::count(lit.begin(), lit.end(), true)); }
  // How many rows from the bottom up are lit in column x.
  int Height(int x) const {
    int n = 0;
    while (n < h && At(x, h - 1 - n)) ++n;
    return n;
  }
};

inline Glass ReadGlass(const std::string& path) {
  const std::string png = ReadFileText(path);
  Glass g;
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!d) return g;
  const auto b = d->Picture->Bounds();
  g.w = b.Dx(), g.h = b.Dy();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) g.lit.push_back(d->Picture->At(x, y).RGBA().G >= 0x8000);
  }
  return g;
}

inline bool WaitForGlass(const std::string& path, const std::function<bool(const Glass&)>& ok,
                         std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const Glass g = ReadGlass(path);
    if (g.w > 0 && ok(g)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The heights of a spectrum's n bars: bar i starts at column i w / n.
inline std::vector<int> Bars(const Glass& g, int n) {
  std::vector<int> h;
  for (int i = 0; i < n; ++i) h.push_back(g.Height(i * g.w / n));
  return h;
}

}  // namespace e2e
