// Text rendering: a font chosen by file or by fontconfig family name, drawn
// by FreeType at one pixel size, with a cache of rendered glyphs. Characters
// the font lacks come from fontconfig's fallback fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace visual {

class Typeface {
 public:
  // One rendered glyph: coverage 0..255 per pixel, `width` x `height` at
  // (left, -top) from the pen on the baseline; the pen then moves `advance`.
  struct Glyph {
    int16_t left = 0, top = 0, width = 0, height = 0, advance = 0;
    uint32_t offset = 0;  // of its first pixel in the cache's pixel store
  };

  // The default font.
  static constexpr const char* kDefaultFamily = "DejaVu Sans";

  // Opens `font`: a path when it holds a '/', else a fontconfig name (a
  // family, optionally with ":style=..." and the like) that must match an
  // installed family. `size` is the pixel size (em height); 0 picks the
  // largest size whose line (ascender to descender) fits `fitHeight`.
  // `mono` renders hinted 1-bit glyphs (coverage 0 or 255 only), else
  // anti-aliased ones.
  static base::Result<std::unique_ptr<Typeface>> Open(const std::string& font, int size, int fitHeight, bool mono);

  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  // The glyph of a character, rendered on first use; a character no font
  // has shows the font's missing-glyph box.
  const Glyph& Get(char32_t c);
  const uint8_t* Pixels(const Glyph& g) const { return pixels_.data() + g.offset; }

  int Size() const { return size_; }
  // Pixels above and below the baseline of a line (descent is positive).
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }

 private:
  struct Impl;
  explicit Typeface(std::unique_ptr<Impl> impl);
  bool render(char32_t c, Glyph& out);

  std::unique_ptr<Impl> impl_;
  std::unordered_map<char32_t, Glyph> cache_;
  std::vector<uint8_t> pixels_;
  int size_ = 0;
  int ascent_ = 0, descent_ = 0;
};

// Reads the next character of UTF-8 text at s[i] and moves i past it; an
// invalid byte reads as U+FFFD and is skipped alone.
char32_t NextChar(std::string_view s, size_t& i);

}  // namespace visual
