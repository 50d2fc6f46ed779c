#include "sim/show.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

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

bool ShowTogether(const std::vector<ShownPanel>& panels, int cols, int rows) {
  if (panels.size() <= 1) return true;
  const auto all = best(panels, panels.size(), cols, rows, 1);
  if (!all) return false;
  for (size_t i = 0; i < panels.size(); ++i) {
    const Size alone = scaled(panels[i].glass.Width, panels[i].glass.Height, cols - 2, 2 * (rows - 2));
    if (all->sizes[i].w < alone.w) return false;
  }
  return true;
}

namespace {

// The colour of an SGR "38;2;r;g;b" or "48;2;r;g;b" parameter list from its
// third number on.
uint32_t rgbOf(const std::vector<int>& p, size_t at) {
  if (p.size() < at + 3) return 0;
  return uint32_t(p[at] & 0xFF) << 16 | uint32_t(p[at + 1] & 0xFF) << 8 | uint32_t(p[at + 2] & 0xFF);
}

// The UTF-8 sequence that s[i] leads, by its first byte and cut at the end
// of s, packed into a cell's glyph (first byte lowest); and its length.
std::pair<uint32_t, size_t> glyphAt(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = std::min<size_t>(b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1, s.size() - i);
  uint32_t glyph = 0;
  for (size_t k = 0; k < len; ++k) glyph |= uint32_t(static_cast<unsigned char>(s[i + k])) << (8 * k);
  return {glyph, len};
}

}  // namespace

void Screen::parse(const std::string& panels, const std::string& status) {
  now_.assign(size_t(rows_) * size_t(cols_), Cell{});
  const int panelRows = PanelRows(rows_);
  int row = 0, col = 0;
  uint32_t fg = kDefault, bg = kDefault;
  std::vector<int> params;
  for (size_t i = 0; i < panels.size() && row < panelRows;) {
    const auto b = static_cast<unsigned char>(panels[i]);
    if (b == '\n') {
      ++row, col = 0, ++i;
      continue;
    }
    if (b == '\x1b' && i + 1 < panels.size() && panels[i + 1] == '[') {
      // A control sequence: its numbers up to the final byte; only the
      // colours of SGR ("m") are kept.
      size_t j = i + 2;
      params.clear();
      int n = 0;
      bool any = false;
      for (; j < panels.size() && (std::isdigit(static_cast<unsigned char>(panels[j])) || panels[j] == ';'); ++j) {
        if (panels[j] == ';') {
          params.push_back(any ? n : 0);
          n = 0, any = false;
        } else {
          n = n * 10 + (panels[j] - '0'), any = true;
        }
      }
      params.push_back(any ? n : 0);
      if (j < panels.size() && panels[j] == 'm') {
        for (size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0) {
            fg = bg = kDefault;
          } else if ((p == 38 || p == 48) && k + 1 < params.size() && params[k + 1] == 2) {
            (p == 38 ? fg : bg) = rgbOf(params, k + 2);
            k += 4;
          } else if (p == 39) {
            fg = kDefault;
          } else if (p == 49) {
            bg = kDefault;
          }
        }
      }
      i = j + 1;
      continue;
    }
    const auto [glyph, len] = glyphAt(panels, i);
    if (col < cols_) now_[size_t(row) * size_t(cols_) + size_t(col)] = {fg, bg, glyph};
    ++col;
    i += len;
  }
  // The status line, plain, on the row below the panels.
  if (panelRows < rows_) {
    const size_t at = size_t(panelRows) * size_t(cols_);
    for (size_t i = 0, col = 0; i < status.size() && col < size_t(cols_); ++col) {
      const auto b = static_cast<unsigned char>(status[i]);
      const auto [glyph, len] = glyphAt(status, i);
      now_[at + col] = {kDefault, kDefault, b < 0x20 || b == 0x7f ? uint32_t('?') : glyph};
      i += len;
    }
  }
}

void Screen::write(std::string& out, int row, int from, int to) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", row + 1, from + 1);
  for (int x = from; x < to; ++x) {
    const Cell& c = now_[size_t(row) * size_t(cols_) + size_t(x)];
    if (c.fg != fg_ || c.bg != bg_) {
      if ((c.fg == kDefault && fg_ != kDefault) || (c.bg == kDefault && bg_ != kDefault)) {
        out += "\x1b[0m";
        fg_ = bg_ = kDefault;
      }
      if (c.fg != fg_)
        fmt::format_to(std::back_inserter(out), "\x1b[38;2;{};{};{}m", c.fg >> 16, c.fg >> 8 & 0xFF, c.fg & 0xFF);
      if (c.bg != bg_)
        fmt::format_to(std::back_inserter(out), "\x1b[48;2;{};{};{}m", c.bg >> 16, c.bg >> 8 & 0xFF, c.bg & 0xFF);
      fg_ = c.fg, bg_ = c.bg;
    }
    for (uint32_t g = c.glyph; g != 0; g >>= 8) out += static_cast<char>(g & 0xFF);
  }
}

std::string Screen::Frame(const std::string& panels, const std::string& status, int cols, int rows) {
  std::string out;
  const bool fresh = cols != cols_ || rows != rows_;
  cols_ = std::max(cols, 1), rows_ = std::max(rows, 1);
  parse(panels, status);
  const int logTop = PanelRows(rows_) + 2;  // 1-based, below the status row
  if (fresh) {
    // Cleared; scrolling confined to the log's rows (the whole terminal when
    // it has none).
    out += "\x1b[0m\x1b[H\x1b[2J";
    if (logTop <= rows_) out += fmt::format("\x1b[{};{}r", logTop, rows_);
    was_.assign(now_.size(), Cell{});
  } else {
    out +=
        "\x1b"
        "7";  // the cursor saved
  }
  fg_ = bg_ = kDefault;
  const size_t before = out.size();
  // Runs of changed cells; a gap of a few unchanged ones is written over
  // rather than moved across.
  constexpr int kJoin = 4;
  for (int y = 0; y < rows_; ++y) {
    const Cell* a = &now_[size_t(y) * size_t(cols_)];
    const Cell* b = &was_[size_t(y) * size_t(cols_)];
    int x = 0;
    while (x < cols_) {
      while (x < cols_ && a[x] == b[x]) ++x;
      if (x == cols_) break;
      const int start = x;
      int end = x;
      while (x < cols_) {
        if (a[x] != b[x]) {
          end = ++x;
          continue;
        }
        int same = 0;
        while (x < cols_ && a[x] == b[x] && same < kJoin) ++x, ++same;
        if (same == kJoin || x == cols_) break;
      }
      write(out, y, start, end);
    }
  }
  const bool changed = out.size() > before;
  if (fg_ != kDefault || bg_ != kDefault) out += "\x1b[0m";
  was_ = now_;
  if (fresh) {
    out += fmt::format("\x1b[{};1H", rows_);
    return out;
  }
  if (!changed) return "";
  return out +
         "\x1b"
         "8";  // and put back
}

std::string Screen::Release() const {
  if (rows_ == 0) return "";
  return fmt::format("\x1b[0m\x1b[r\x1b[{};1H", rows_);
}

}  // namespace sim
