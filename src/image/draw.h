// Compositing with the source-copy operator, and the pixel visitor that drivers
// use to read decoded pictures without a virtual call per pixel.
#pragma once

#include <array>
#include <cstring>

#include "image/image.h"

namespace image {

// Copies src into dst over r: for every point p of r that lies inside dst and
// whose source point sp + (p - r.Min) lies inside src, calls dst.Set(p, src.At(...)).
// The concrete image types take fast paths whose results equal that loop bit
// for bit. dst and src may be the same image; overlapping areas are copied as
// if through a temporary.
void Draw(Drawable& dst, Rectangle r, const Image& src, Point sp);

namespace detail {

// Draw without the fast paths: the plain Set/At loop after clipping. Tests
// compare the fast paths against it.
void DrawGeneric(Drawable& dst, Rectangle r, const Image& src, Point sp);

template <class Img, class Fn>
inline void visitPlanar(const Img& s, Rectangle r, Fn& fn) {
  using C = typename Img::ColorType;
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    const auto* p = &s.Pix[s.PixOffset(r.Min.X, y)];
    for (int x = r.Min.X; x < r.Max.X; x++, p += Img::kChannels) {
      fn(x, y, loadPixel<C>(p).RGBA());
    }
  }
}

}  // namespace detail

// Calls fn(x, y, RGBA64Value) for every point of r that lies inside src, row
// by row from the top, with the colour src.At(x, y).RGBA() would give. The
// concrete image types are read directly (one type test per call, no virtual
// call or allocation per pixel); any other image goes through At.
template <class Fn>
void ForEachRGBA64(const Image& src, Rectangle r, Fn&& fn) {
  r = r.Intersect(src.Bounds());
  if (r.Empty()) return;
  if (auto* s = dynamic_cast<const NRGBA*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const RGBA*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const Gray*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const NRGBA64*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const RGBA64*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const Gray16*>(&src)) return detail::visitPlanar(*s, r, fn);
  if (auto* s = dynamic_cast<const Paletted*>(&src)) {
    std::array<RGBA64Value, 256> table;
    for (unsigned i = 0; i < table.size(); i++) table[i] = s->Entry(i).RGBA();
    for (int y = r.Min.Y; y < r.Max.Y; y++) {
      const uint8_t* p = &s->Pix[s->PixOffset(r.Min.X, y)];
      for (int x = r.Min.X; x < r.Max.X; x++, p++) fn(x, y, table[*p]);
    }
    return;
  }
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    for (int x = r.Min.X; x < r.Max.X; x++) fn(x, y, src.At(x, y).RGBA());
  }
}

}  // namespace image
