#include "image/draw.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace image {

namespace {

// The generic operator: Set with At, point by point. When dst and src are one
// image and the areas overlap, rows (and within a row, points) are walked in
// the order that reads every source point before it is overwritten.
void drawGeneric(Drawable& dst, Rectangle r, const Image& src, Point sp) {
  int y0 = r.Min.Y, y1 = r.Max.Y, dy = 1;
  int x0 = r.Min.X, x1 = r.Max.X, dx = 1;
  if (static_cast<const Image*>(&dst) == &src) {
    if (sp.Y < r.Min.Y) {
      y0 = r.Max.Y - 1, y1 = r.Min.Y - 1, dy = -1;
    } else if (sp.Y == r.Min.Y && sp.X < r.Min.X) {
      x0 = r.Max.X - 1, x1 = r.Min.X - 1, dx = -1;
    }
  }
  const int ox = sp.X - r.Min.X, oy = sp.Y - r.Min.Y;
  for (int y = y0; y != y1; y += dy) {
    for (int x = x0; x != x1; x += dx) dst.Set(x, y, src.At(x + ox, y + oy));
  }
}

// A destination of a concrete planar type and a source of a concrete planar
// type. Set converts through the destination's model, which hands a colour of
// its own type back unchanged and otherwise converts the colour's RGBA(); the
// loops below do exactly that with the inline conversions.
template <class D, class S>
void drawPlanar(D& dst, Rectangle r, const S& src, Point sp) {
  using DC = typename D::ColorType;
  using SC = typename S::ColorType;
  const int w = r.Dx();
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    auto* d = &dst.Pix[dst.PixOffset(r.Min.X, y)];
    const auto* s = &src.Pix[src.PixOffset(sp.X, sp.Y + (y - r.Min.Y))];
    if constexpr (std::is_same_v<DC, SC>) {
      std::memcpy(d, s, size_t(w) * sizeof(DC));
    } else {
      for (int i = 0; i < w; i++, d += D::kChannels, s += S::kChannels) {
        detail::storePixel(d, DC::From(detail::loadPixel<SC>(s).RGBA()));
      }
    }
  }
}

// A paletted source: the destination value of each of the 256 indexes is
// worked out once, through the destination's own Set.
template <class D>
void drawPaletted(D& dst, Rectangle r, const Paletted& src, Point sp) {
  using DC = typename D::ColorType;
  Model m = dst.ColorModel();
  std::array<DC, 256> table;
  for (unsigned i = 0; i < table.size(); i++) table[i] = DC::FromBits(m.Convert(src.Entry(i)).Bits());
  const int w = r.Dx();
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    auto* d = &dst.Pix[dst.PixOffset(r.Min.X, y)];
    const uint8_t* s = &src.Pix[src.PixOffset(sp.X, sp.Y + (y - r.Min.Y))];
    for (int i = 0; i < w; i++, d += D::kChannels) detail::storePixel(d, table[s[i]]);
  }
}

template <class D>
bool drawTo(D& dst, Rectangle r, const Image& src, Point sp) {
  if (auto* s = dynamic_cast<const Paletted*>(&src)) return drawPaletted(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const NRGBA*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const RGBA*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const Gray*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const NRGBA64*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const RGBA64*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  if (auto* s = dynamic_cast<const Gray16*>(&src)) return drawPlanar(dst, r, *s, sp), true;
  return false;
}

bool drawFast(Drawable& dst, Rectangle r, const Image& src, Point sp) {
  if (static_cast<const Image*>(&dst) == &src) return false;
  if (auto* d = dynamic_cast<RGBA*>(&dst)) return drawTo(*d, r, src, sp);
  if (auto* d = dynamic_cast<NRGBA*>(&dst)) return drawTo(*d, r, src, sp);
  if (auto* d = dynamic_cast<Gray*>(&dst)) return drawTo(*d, r, src, sp);
  if (auto* d = dynamic_cast<RGBA64*>(&dst)) return drawTo(*d, r, src, sp);
  if (auto* d = dynamic_cast<NRGBA64*>(&dst)) return drawTo(*d, r, src, sp);
  if (auto* d = dynamic_cast<Gray16*>(&dst)) return drawTo(*d, r, src, sp);
  return false;
}

}  // namespace

namespace {
// Clips r to dst and to src placed at r.Min - sp, moving sp along.
bool clip(const Drawable& dst, Rectangle& r, const Image& src, Point& sp) {
  Point orig = r.Min;
  r = r.Intersect(dst.Bounds());
  r = r.Intersect(src.Bounds().Add(orig - sp));
  if (r.Empty()) return false;
  sp = sp + (r.Min - orig);
  return true;
}
}  // namespace

void Draw(Drawable& dst, Rectangle r, const Image& src, Point sp) {
  if (!clip(dst, r, src, sp)) return;
  if (drawFast(dst, r, src, sp)) return;
  drawGeneric(dst, r, src, sp);
}

void detail::DrawGeneric(Drawable& dst, Rectangle r, const Image& src, Point sp) {
  if (!clip(dst, r, src, sp)) return;
  drawGeneric(dst, r, src, sp);
}

}  // namespace image
