/*
 * Sizes new images and implements the paletted image. Reads map a stored byte through Palette, and
 * writes store the index of the nearest entry. The colour model is found by matching the palette's
 * colour kinds against the standard models.
 */
#include "image/image.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/panic.h"

namespace image {

namespace detail {

// Returns elements (pixels times channels), not bytes, and panics if the byte size overflows 64
// bits or exceeds ptrdiff_t; e.g. 100x50 with 4 two-byte channels gives n=5000, bytes=40000,
// result 20000.
size_t pixCount(const Rectangle& r, int channels, size_t elemSize) {
  int64_t w = int64_t(r.Max.X) - r.Min.X;
  int64_t h = int64_t(r.Max.Y) - r.Min.Y;
  if (w < 0 || h < 0 || w * channels > std::numeric_limits<int>::max()) {
    base::Panic("image: New Rectangle has huge or negative dimensions");
  }
  // Both factors fit in 32 bits, so the product fits in 64.
  uint64_t n = uint64_t(w) * uint64_t(h);
  // Dividing the product back by n exposes 64-bit wraparound; n==0 is skipped to avoid dividing by
  // zero.
  if (n != 0 && (n * uint64_t(channels) * elemSize) / n != uint64_t(channels) * elemSize) {
    base::Panic("image: New Rectangle has huge or negative dimensions");
  }
  uint64_t bytes = n * uint64_t(channels) * elemSize;
  if (bytes > uint64_t(std::numeric_limits<std::ptrdiff_t>::max())) {
    base::Panic("image: New Rectangle has huge or negative dimensions");
  }
  return size_t(n) * size_t(channels);
}

}  // namespace detail

Paletted::Paletted(Rectangle r, std::vector<Color> palette)
    : Pix(detail::pixCount(r, 1, 1), 0), Stride(r.Dx()), Rect(r), Palette(std::move(palette)) {}

// Kinds are compared by pointer; an empty palette or mixed kinds fall back to RGBA64Model.
Model Paletted::ColorModel() const {
  if (Palette.empty()) return RGBA64Model;
  const ColorKind* kind = Palette.front().Kind();
  for (const Color& c : Palette) {
    if (c.Kind() != kind) return RGBA64Model;
  }
  const Model* m = StandardModel(kind);
  return m != nullptr ? *m : RGBA64Model;
}

Color Paletted::At(int x, int y) const {
  if (!Rect.Contains({x, y})) return Transparent;
  return Entry(Pix[PixOffset(x, y)]);
}

void Paletted::Set(int x, int y, Color c) {
  if (!Rect.Contains({x, y})) return;
  Pix[PixOffset(x, y)] = uint8_t(Index(c));
}

namespace {
// Unsigned wrap when y>x leaves d*d equal to the true square; the shift keeps four summed terms
// within 32 bits.
uint32_t sqDiff(uint32_t x, uint32_t y) {
  uint32_t d = x - y;
  return (d * d) >> 2;
}
}  // namespace

// Strict < keeps the earliest of equal distances; only 256 entries are searched because Pix stores
// one byte.
unsigned Paletted::Index(Color c) const {
  RGBA64Value v = c.RGBA();
  unsigned best = 0;
  uint32_t bestSum = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < Palette.size() && i < 256; i++) {
    RGBA64Value p = Palette[i].RGBA();
    uint32_t sum = sqDiff(v.R, p.R) + sqDiff(v.G, p.G) + sqDiff(v.B, p.B) + sqDiff(v.A, p.A);
    if (sum < bestSum) {
      if (sum == 0) return unsigned(i);
      best = unsigned(i);
      bestSum = sum;
    }
  }
  return best;
}

const Model* StandardModel(const ColorKind* kind) {
  static constexpr const Model* models[] = {&RGBAModel, &RGBA64Model, &NRGBAModel, &NRGBA64Model,
                                            &GrayModel, &Gray16Model, &AlphaModel, &Alpha16Model};
  for (const Model* m : models) {
    if (m->Kind() == kind) return m;
  }
  return nullptr;
}

}  // namespace image
