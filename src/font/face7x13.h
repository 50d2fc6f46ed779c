// The fixed 7 x 13 bitmap font and a drawer that paints text with it.
//
//   font::DrawString(dst, pixel::Monochrome(1), font::P(0, 29), "hello");
//
// paints the glyph pixels of "hello" in the given colour with the baseline on
// row 29, starting at column 0; every other pixel of dst keeps its value.
#pragma once

#include <cstdint>
#include <string_view>

#include "image/color.h"
#include "image/image.h"

namespace font {

// A number of pixels in 26.6 fixed point: the value times 64.
using Int26_6 = int32_t;

struct Point26_6 {
  Int26_6 X = 0;
  Int26_6 Y = 0;
  constexpr bool operator==(const Point26_6&) const = default;
};

// Whole pixels in 26.6 fixed point.
constexpr Int26_6 I(int v) { return Int26_6(v * 64); }
constexpr Point26_6 P(int x, int y) { return {I(x), I(y)}; }

// One glyph: 13 rows from the top of the cell (11 rows above the baseline)
// down; each row is one byte with the leftmost of the 7 pixels in bit 7.
struct Glyph7x13 {
  char32_t Rune;
  uint8_t Rows[13];
};

// The metrics of the face: every glyph is a 7 x 13 cell, 11 rows above the
// baseline and 2 below, and moves the pen 7 pixels.
struct Face7x13 {
  static constexpr int Width = 7;
  static constexpr int Height = 13;
  static constexpr int Advance = 7;
  static constexpr int Ascent = 11;
  static constexpr int Descent = 2;

  // Whether the font has a glyph of its own for r (printable ASCII and
  // Latin-1, and U+FFFD).
  static bool Has(char32_t r);
  // The glyph of r; for a rune the font lacks, the replacement character's.
  static const Glyph7x13& Glyph(char32_t r);
};

// Paints s (UTF-8; bytes that are not valid UTF-8 show as the replacement
// character) into dst with its first glyph's baseline origin at dot: glyph
// pixels are set to src, all other pixels are left alone, and points outside
// dst are skipped. The dot is rounded to the nearest pixel. Returns the dot
// after the last glyph.
Point26_6 DrawString(image::Drawable& dst, image::Color src, Point26_6 dot, std::string_view s);

namespace detail {
// The generated table (face7x13_glyphs.cpp), sorted by rune.
extern const Glyph7x13 glyphs7x13[];
extern const size_t glyphs7x13Count;
}  // namespace detail

}  // namespace font
