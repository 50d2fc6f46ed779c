#include "sim/show.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace sim {
namespace {

constexpr int kGap = 1;             // columns between columns of panels
constexpr size_t kMaxArranged = 6;  // more panels than this stand in one row
constexpr char kFrameColor[] = "\x1b[38;2;128;128;128m";

using RGB = std::array<uint8_t, 3>;

// A picture resized to w x h: each target pixel is the average of the source
// pixels it covers (one source pixel, repeated, when enlarging).
Picture resize(const Picture& src, int w, int h) {
  if (w == src.Width && h == src.Height) return src;
  Picture out(w, h);
  if (src.Width <= 0 || src.Height <= 0) return out;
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

// `text` cut to `width` characters (UTF-8 aware), what does not print shown
// as "?", padded with `pad`.
std::string fit(const std::string& text, int width, const std::string& pad) {
  std::string out;
  int n = 0;
  std::string_view rest(text);
  while (!rest.empty() && n < width) {
    // A control (C0, DEL or C1, such as U+009B, which starts an escape
    // sequence), any other character that does not print, and a byte that
    // is not UTF-8 show as "?": a name never reaches the terminal raw.
    const auto [r, len] = base::DecodeRune(rest);
    const bool valid = !(r == 0xFFFD && len == 1);
    out += valid && base::IsPrint(r) ? std::string(rest.substr(0, len)) : "?";
    ++n;
    rest.remove_prefix(len);
  }
  for (; n < width; ++n) out += pad;
  return out;
}

struct Size {
  int w = 0, h = 0;  // in character columns and glass pixel rows (two per character row)
};

// The largest whole-factor size of a w x h glass within `maxW` columns and
// `maxH` pixel rows (at least 1 x 1).
Size scaled(int w, int h, int maxW, int maxH) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  const int up = std::min(maxW / w, maxH / h);
  if (up >= 1) return {w * up, h * up};
  // The smallest k that makes w/k and h/k fit, both rounded down.
  const int k = std::max(w / (maxW + 1) + 1, h / (maxH + 1) + 1);
  return {std::max(1, w / k), std::max(1, h / k)};
}

struct Layout {
  std::vector<std::vector<size_t>> columns;  // panel indices, top to bottom
  std::vector<Size> sizes;                   // by panel index
  double smallest = 0;                       // the smallest scale of a panel
  int64_t area = 0;                          // of all pictures
};

// The panels of `columns` in the window with frames of `frame` characters,
// each at the largest size that lets all fit; none if they cannot.
std::optional<Layout> arrange(const std::vector<ShownPanel>& panels, std::vector<std::vector<size_t>> columns, int cols,
                              int rows, int frame) {
  // A column's panels share its rows equally.
  std::vector<int> pixelRows;
  for (const auto& c : columns) {
    const int each = rows / static_cast<int>(c.size()) - 2 * frame;
    if (each < 1) return std::nullopt;
    pixelRows.push_back(2 * each);
  }
  // The widest picture that lets every column fit beside the others (the
  // total width grows with the limit).
  const int gaps = kGap * static_cast<int>(columns.size() - 1);
  auto place = [&](int limit) {
    Layout l;
    l.sizes.resize(panels.size());
    int width = gaps;
    for (size_t c = 0; c < columns.size(); ++c) {
      int widest = 0;
      for (size_t i : columns[c]) {
        l.sizes[i] = scaled(panels[i].glass.Width, panels[i].glass.Height, limit, pixelRows[c]);
        widest = std::max(widest, l.sizes[i].w);
      }
      width += widest + 2 * frame;
    }
    return std::make_pair(width <= cols, l);
  };
  if (!place(1).first) return std::nullopt;
  int fits = 1, fails = cols + 1;
  while (fails - fits > 1) {
    const int mid = fits + (fails - fits) / 2;
    (place(mid).first ? fits : fails) = mid;
  }
  Layout l = place(fits).second;
  l.smallest = 1e300;
  for (const auto& c : columns) {
    for (size_t i : c) {
      l.smallest = std::min(l.smallest, static_cast<double>(l.sizes[i].w) / std::max(panels[i].glass.Width, 1));
      l.area += int64_t{l.sizes[i].w} * l.sizes[i].h;
    }
  }
  l.columns = std::move(columns);
  return l;
}

// The best arrangement of the first `n` panels: every way of cutting them
// into columns of neighbours when there are few, one row otherwise.
std::optional<Layout> best(const std::vector<ShownPanel>& panels, size_t n, int cols, int rows, int frame) {
  std::optional<Layout> top;
  const size_t cuts = n <= kMaxArranged ? size_t{1} << (n - 1) : 0;
  for (size_t mask = 0; mask <= cuts; ++mask) {
    // Bit i set: panel i + 1 starts a new column; the last pass is one row.
    const size_t starts = mask == cuts ? ~size_t{0} : mask;
    std::vector<std::vector<size_t>> columns{{0}};
    for (size_t i = 1; i < n; ++i) {
      if ((starts >> (i - 1)) & 1) columns.emplace_back();
      columns.back().push_back(i);
    }
    auto l = arrange(panels, std::move(columns), cols, rows, frame);
    if (l && (!top || l->smallest > top->smallest || (l->smallest == top->smallest && l->area > top->area))) {
      top = std::move(l);
    }
  }
  return top;
}

// One character row of picture `p`: the pixel rows y and y + 1.
std::string pictureRow(const Picture& p, int y) {
  std::string out;
  for (int x = 0; x < p.Width; ++x) {
    const RGB top = p.At(x, y);
    if (y + 1 < p.Height) {
      const RGB bottom = p.At(x, y + 1);
      out += fmt::format("\x1b[38;2;{};{};{}m\x1b[48;2;{};{};{}m\u2580", top[0], top[1], top[2], bottom[0], bottom[1],
                         bottom[2]);
    } else {
      out += fmt::format("\x1b[38;2;{};{};{}m\x1b[49m\u2580", top[0], top[1], top[2]);
    }
  }
  return out + "\x1b[0m";
}

}  // namespace

std::string RenderPanels(const std::vector<ShownPanel>& panels, int cols, int rows) {
  if (panels.empty() || cols < 1 || rows < 1) return "";
  // With frames if they fit around one panel; then as many panels as fit.
  std::optional<Layout> layout;
  int frame = 1;
  for (; frame >= 0 && !layout; --frame) {
    for (size_t n = panels.size(); n >= 1 && !layout; --n) layout = best(panels, n, cols, rows, frame);
  }
  ++frame;
  if (!layout) return "";

  // Each column as lines of its width, then the columns side by side.
  std::vector<std::vector<std::string>> columnLines;
  std::vector<int> widths;
  size_t height = 0;
  for (const auto& column : layout->columns) {
    int width = 0;
    for (size_t i : column) width = std::max(width, layout->sizes[i].w + 2 * frame);
    std::vector<std::string> lines;
    for (size_t i : column) {
      const Size s = layout->sizes[i];
      const Picture pic = resize(panels[i].glass, s.w, s.h);
      const std::string pad(static_cast<size_t>(width - s.w - 2 * frame), ' ');
      if (frame) {
        lines.push_back(std::string(kFrameColor) + "\u250c" + fit(panels[i].label, s.w, "\u2500") + "\u2510\x1b[0m" +
                        pad);
      }
      for (int y = 0; y < s.h; y += 2) {
        const std::string edge = frame ? std::string(kFrameColor) + "\u2502\x1b[0m" : "";
        lines.push_back(edge + pictureRow(pic, y) + edge + pad);
      }
      if (frame) {
        lines.push_back(std::string(kFrameColor) + "\u2514" + fit("", s.w, "\u2500") + "\u2518\x1b[0m" + pad);
      }
    }
    height = std::max(height, lines.size());
    columnLines.push_back(std::move(lines));
    widths.push_back(width);
  }
  std::string out;
  for (size_t y = 0; y < height; ++y) {
    for (size_t c = 0; c < columnLines.size(); ++c) {
      if (c > 0) out.append(kGap, ' ');
      if (y < columnLines[c].size()) {
        out += columnLines[c][y];
      } else if (c + 1 < columnLines.size()) {
        out.append(static_cast<size_t>(widths[c]), ' ');
      }
    }
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace sim
