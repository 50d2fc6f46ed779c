/*
 * Glyphs are looked up in a generated table sorted by rune: printable ASCII by direct index, other
 * runes by binary search, and runes without a glyph fall back to U+FFFD. DrawString decodes UTF-8
 * one rune at a time, paints each glyph's set bits clipped to dst's bounds, and moves the pen 7
 * pixels per rune even when the glyph is off-screen, so the returned dot is right for continuing a
 * line.
 */
#include "font/face7x13.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace font {

namespace {

// The table starts with printable ASCII in order, so those glyphs are found
// by index.
constexpr char32_t kFirstASCII = 0x20;
constexpr char32_t kLastASCII = 0x7E;
constexpr char32_t kReplacement = 0xFFFD;

// ASCII lookup assumes the table's first 95 entries are U+0020 to U+007E in order; every other
// rune is binary-searched over the whole table, and nullptr means the font has no glyph for it.
const Glyph7x13* find(char32_t r) {
  using detail::glyphs7x13;
  if (r >= kFirstASCII && r <= kLastASCII) return &glyphs7x13[r - kFirstASCII];
  const Glyph7x13* end = glyphs7x13 + detail::glyphs7x13Count;
  const Glyph7x13* g = std::lower_bound(glyphs7x13, end, r, [](const Glyph7x13& a, char32_t b) { return a.Rune < b; });
  return g != end && g->Rune == r ? g : nullptr;
}

// Rounds a 26.6 value to the nearest whole pixel (halves up).
int64_t round26_6(int64_t v) { return (v + 32) >> 6; }

}  // namespace

bool Face7x13::Has(char32_t r) { return find(r) != nullptr; }

const Glyph7x13& Face7x13::Glyph(char32_t r) {
  if (const Glyph7x13* g = find(r)) return *g;
  // Relies on the table holding U+FFFD; find's nullptr for it would be dereferenced here.
  return *find(kReplacement);
}

Point26_6 DrawString(image::Drawable& dst, image::Color src, Point26_6 dot, std::string_view s) {
  const image::Rectangle clip = dst.Bounds();
  // The pen in whole pixels, wide enough that no string length overflows it.
  int64_t x = round26_6(dot.X);
  // Rows are placed from the rounded baseline: P(0,29) gives Y=1856, rounded to 29, so top is 18
  // and the glyph covers rows 18 to 30.
  const int64_t top = round26_6(dot.Y) - Face7x13::Ascent;
  // The part of dot.X lost to rounding, added back at the end: X=100 rounds to 2 pixels, frac is
  // 100-128=-28, and after five glyphs x is 37, giving 37*64-28=2340.
  const int64_t frac = int64_t(dot.X) - x * 64;
  const bool rowsVisible = top < clip.Max.Y && top + Face7x13::Height > clip.Min.Y;
  while (!s.empty()) {
    const auto [r, n] = base::DecodeRune(s);
    s.remove_prefix(n);
    if (rowsVisible && x < clip.Max.X && x + Face7x13::Width > clip.Min.X) {
      const Glyph7x13& g = Face7x13::Glyph(r);
      for (int row = 0; row < Face7x13::Height; row++) {
        const int64_t y = top + row;
        if (y < clip.Min.Y || y >= clip.Max.Y) continue;
        const uint8_t bits = g.Rows[row];
        if (bits == 0) continue;
        for (int col = 0; col < Face7x13::Width; col++) {
          if ((bits & (0x80u >> col)) == 0) continue;
          const int64_t px = x + col;
          if (px < clip.Min.X || px >= clip.Max.X) continue;
          dst.Set(int(px), int(y), src);
        }
      }
    }
    x += Face7x13::Advance;
  }
  // The pen is int64 so long strings cannot overflow it; the result is clamped into the Int26_6
  // range.
  const int64_t end = x * 64 + frac;
  const int64_t lim = std::numeric_limits<Int26_6>::max();
  return {Int26_6(std::clamp(end, -lim - 1, lim)), dot.Y};
}

}  // namespace font
