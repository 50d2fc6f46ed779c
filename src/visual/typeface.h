// Text rendering: a font chosen by file or by fontconfig family name, shaped
// by HarfBuzz, laid out in bidirectional order by FriBidi and drawn by
// FreeType at one pixel size. A cluster (a base letter and its marks) the
// font lacks comes whole from one of fontconfig's fallback fonts.
//
// Faces are shared: every typeface of one font, size and rendering holds the
// same object, and every font file is opened once per size. Rendered glyphs
// live in one cache for the whole process, bounded in bytes and emptied
// least recently used first; a shaped line keeps the glyphs it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace visual {

// One rendered glyph: coverage 0..255 per pixel, `width` x `height` at
// (left, -top) from its origin on the baseline.
struct GlyphImage {
  int16_t left = 0, top = 0, width = 0, height = 0;
  std::unique_ptr<uint8_t[]> pixels;
  size_t Bytes() const { return sizeof(GlyphImage) + size_t(width) * size_t(height); }
};
using GlyphRef = std::shared_ptr<const GlyphImage>;

// A line shaped for drawing: glyphs left to right, each at its origin (x to
// the right of the line's left end, y up from the baseline).
struct ShapedLine {
  struct Placed {
    int x = 0, y = 0;
    GlyphRef glyph;
  };
  std::vector<Placed> glyphs;
  int width = 0;     // the pen's travel: where the next text would start
  bool rtl = false;  // the paragraph reads right to left (its first strong letter does)
};

class Typeface {
 public:
  // The default font.
  static constexpr const char* kDefaultFamily = "DejaVu Sans";

  // Opens `font`: a path when it holds a '/', else a fontconfig name (a
  // family, optionally with ":style=..." and the like) that must match an
  // installed family. `size` is the pixel size (em height); 0 picks the
  // largest size whose line (ascender to descender) fits `fitHeight`.
  // `mono` renders hinted 1-bit glyphs (coverage 0 or 255 only), else
  // anti-aliased ones. Typefaces of the same font, size and rendering are one.
  static base::Result<std::shared_ptr<Typeface>> Open(const std::string& font, int size, int fitHeight, bool mono);

  // The same font at another pixel size.
  base::Result<std::shared_ptr<Typeface>> At(int size);

  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  // Shapes UTF-8 text into `out` (its storage reused). Invalid bytes show as
  // U+FFFD; control characters take no room and draw nothing. A cluster no
  // font has shows the font's missing-glyph box.
  void Shape(std::string_view text, ShapedLine& out);

  int Size() const { return size_; }
  // Pixels above and below the baseline of a line (descent is positive).
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }

  struct Impl;

 private:
  explicit Typeface(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  int size_ = 0;
  int ascent_ = 0, descent_ = 0;
};

// Lets go of fontconfig (its configuration, its caches and the library) once
// the fonts in use are open: what their fallbacks need was taken from it when
// each was found. A font looked up by name or path after this loads it again.
void ReleaseFontLookup();

// The process's rendered glyphs: what they hold and the bound they keep to.
struct GlyphCacheUse {
  size_t bytes = 0, glyphs = 0, limit = 0;
};
GlyphCacheUse GlyphCacheInUse();
// Sets the bound (for tests and boards that want another); glyphs beyond it
// go at once.
void SetGlyphCacheLimit(size_t bytes);

// Reads the next character of UTF-8 text at s[i] and moves i past it; an
// invalid byte reads as U+FFFD and is skipped alone.
char32_t NextChar(std::string_view s, size_t& i);

}  // namespace visual
