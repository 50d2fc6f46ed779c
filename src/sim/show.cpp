#include "sim/show.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace sim {
namespace {

constexpr int kGap = 2;  // columns between panels

using RGB = std::array<uint8_t, 3>;

// A picture reduced to w x h by averaging the source pixels each target pixel covers.
Picture reduce(const Picture& src, int w, int h) {
  if (w == src.Width && h == src.Height) return src;
  Picture out(w, h);
  for (int ty = 0; ty < h; ++ty) {
    const int y0 = static_cast<int>(int64_t{ty} * src.Height / h);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{ty + 1} * src.Height / h));
    for (int tx = 0; tx < w; ++tx) {
      const int x0 = static_cast<int>(int64_t{tx} * src.Width / w);
      const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{tx + 1} * src.Width / w));
      uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const RGB c = src.At(x, y);
          for (int i = 0; i < 3; ++i) sum[i] += c[i];
        }
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      out.Put(tx, ty,
              {static_cast<uint8_t>((sum[0] + n / 2) / n), static_cast<uint8_t>((sum[1] + n / 2) / n),
               static_cast<uint8_t>((sum[2] + n / 2) / n)});
    }
  }
  return out;
}

// `text` cut to `width` characters (UTF-8 aware) and padded with spaces.
std::string fit(const std::string& text, int width) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xf0)
      len = 4;
    else if (b >= 0xe0)
      len = 3;
    else if (b >= 0xc0)
      len = 2;
    if (n == width) break;
    const bool printable = b >= 0x20 && b != 0x7f;
    out += printable ? text.substr(i, len) : "?";
    ++n;
    i += len;
  }
  out.append(static_cast<size_t>(std::max(0, width - n)), ' ');
  return out;
}

}  // namespace

std::string RenderPanels(const std::vector<ShownPanel>& panels, int cols, int rows) {
  if (panels.empty()) return "";
  cols = std::max(cols, 1);
  const int pixelRows = std::max(2, 2 * (rows - 1));  // one row for the labels
  const int64_t gaps = int64_t{kGap} * static_cast<int64_t>(panels.size() - 1);
  int64_t sumW = 0;
  int maxH = 1;
  for (const auto& p : panels) {
    sumW += std::max(p.glass.Width, 1);
    maxH = std::max(maxH, p.glass.Height);
  }
  // The factor is num/den >= 1; sizes are rounded down, so they always fit.
  int64_t num = 1, den = 1;
  const int64_t room = std::max<int64_t>(int64_t{cols} - gaps, static_cast<int64_t>(panels.size()));
  if (sumW * den > room * num) num = sumW, den = room;
  if (int64_t{maxH} * den > int64_t{pixelRows} * num) num = maxH, den = pixelRows;

  std::vector<Picture> shown;
  int height = 0;
  for (const auto& p : panels) {
    const int w = std::max(1, static_cast<int>(int64_t{p.glass.Width} * den / num));
    const int h = std::max(1, static_cast<int>(int64_t{p.glass.Height} * den / num));
    shown.push_back(p.glass.Width > 0 && p.glass.Height > 0 ? reduce(p.glass, w, h) : Picture(w, h));
    height = std::max(height, h);
  }

  std::string out;
  for (size_t i = 0; i < panels.size(); ++i) {
    if (i > 0) out.append(kGap, ' ');
    out += fit(panels[i].label, shown[i].Width);
  }
  out += "\x1b[0m\n";
  for (int y = 0; y < height; y += 2) {
    for (size_t i = 0; i < shown.size(); ++i) {
      const Picture& p = shown[i];
      if (i > 0) out.append(kGap, ' ');
      for (int x = 0; x < p.Width; ++x) {
        if (y >= p.Height) {
          out += ' ';
          continue;
        }
        const RGB top = p.At(x, y);
        if (y + 1 < p.Height) {
          const RGB bottom = p.At(x, y + 1);
          out += fmt::format("\x1b[38;2;{};{};{}m\x1b[48;2;{};{};{}m\u2580", top[0], top[1], top[2], bottom[0],
                             bottom[1], bottom[2]);
        } else {
          out += fmt::format("\x1b[38;2;{};{};{}m\x1b[49m\u2580", top[0], top[1], top[2]);
        }
      }
      out += "\x1b[0m";
    }
    out += "\n";
  }
  return out;
}

}  // namespace sim
