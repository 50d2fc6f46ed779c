#include "pixel/vertical.h"

#include <algorithm>
#include <cstdint>

#include "base/panic.h"
#include "image/draw.h"

namespace pixel {

namespace {

// The smallest 8-bit colour value that, with the 8-bit alpha a, premultiplies
// to at least 0x8000 (256 when none does): a non-premultiplied pixel is on
// when its largest colour channel reaches the threshold of its alpha.
struct AlphaThresholds {
  uint16_t t[256];
  AlphaThresholds() {
    for (uint32_t a = 0; a < 256; a++) {
      uint32_t c = 0;
      while (c < 256 && image::detail::premul8(c, a * 0x101) < 0x8000) c++;
      t[a] = uint16_t(c);
    }
  }
};

const AlphaThresholds& thresholds() {
  static const AlphaThresholds t;
  return t;
}

// Writes the pixels of the planar picture s, from sp on, over r of the
// vertical image with bytes pix, corner origin and page stride w; on(p) tells
// whether the stored pixel at p is on.
template <class Img, class On>
void drawPlanar(uint8_t* pix, image::Point origin, int w, image::Rectangle r, const Img& s, image::Point sp, On on) {
  const int n = r.Dx();
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    const int dy = y - origin.Y;
    uint8_t* d = pix + size_t(dy >> 3) * size_t(w) + size_t(r.Min.X - origin.X);
    const uint8_t m = uint8_t(1u << (dy & 7));
    const uint8_t keep = uint8_t(~m);
    const auto* p = &s.Pix[s.PixOffset(sp.X, sp.Y + (y - r.Min.Y))];
    for (int i = 0; i < n; i++, p += Img::kChannels) d[i] = uint8_t((d[i] & keep) | (on(p) ? m : 0));
  }
}

}  // namespace

image::Color bitModel(image::Color c) noexcept {
  if (c.Kind() == Bit::Kind()) return c;
  return Bit{BitOn(c.RGBA())};
}

VerticalLSB::VerticalLSB(image::Rectangle r) {
  if (r.Empty()) return;
  const uint64_t pages = (uint64_t(uint32_t(r.Dy())) + 7) / 8;
  const uint64_t len = uint64_t(uint32_t(r.Dx())) * pages;
  if (len > uint64_t(INT32_MAX)) base::Panic("pixel.VerticalLSB: size out of bounds");
  rect_ = r;
  pix_.assign(size_t(len), 0);
}

void VerticalLSB::Set(int x, int y, image::Color c) {
  const bool on = c.Kind() == Bit::Kind() ? c.Bits() != 0 : BitOn(c.RGBA());
  SetBit(x, y, on);
}

void VerticalLSB::Clear() { std::fill(pix_.begin(), pix_.end(), uint8_t(0)); }

void VerticalLSB::DrawFrom(image::Rectangle r, const image::Image& src, image::Point sp) {
  if (&src == static_cast<const image::Image*>(this)) {
    // Overlapping copies within the image need the ordered walk of Draw.
    image::Draw(*this, r, src, sp);
    return;
  }
  // Clip r to this image and to src placed at r.Min - sp, as Draw does.
  const image::Point orig = r.Min;
  r = r.Intersect(rect_).Intersect(src.Bounds().Add(orig - sp));
  if (r.Empty()) return;
  sp = sp + (r.Min - orig);
  const image::Point off = r.Min - sp;
  const image::Rectangle from{sp, sp + r.Size()};

  if (auto* v = dynamic_cast<const VerticalLSB*>(&src)) {
    for (int y = from.Min.Y; y < from.Max.Y; y++) {
      for (int x = from.Min.X; x < from.Max.X; x++) SetBit(x + off.X, y + off.Y, v->BitAt(x, y));
    }
    return;
  }
  // The decoded 8-bit types: the conversion worked out on the stored bytes.
  // Premultiplied and grey channels widen as c * 0x101, whose bit 15 is bit 7
  // of c.
  uint8_t* pix = pix_.data();
  const int w = rect_.Dx();
  if (auto* s = dynamic_cast<const image::RGBA*>(&src)) {
    drawPlanar(pix, rect_.Min, w, r, *s, sp, [](const uint8_t* p) { return ((p[0] | p[1] | p[2]) & 0x80) != 0; });
    return;
  }
  if (auto* s = dynamic_cast<const image::NRGBA*>(&src)) {
    const uint16_t* t = thresholds().t;
    drawPlanar(pix, rect_.Min, w, r, *s, sp, [t](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) >= t[p[3]]; });
    return;
  }
  if (auto* s = dynamic_cast<const image::Gray*>(&src)) {
    drawPlanar(pix, rect_.Min, w, r, *s, sp, [](const uint8_t* p) { return (p[0] & 0x80) != 0; });
    return;
  }
  image::ForEachRGBA64(
      src, from, [this, off](int x, int y, const image::RGBA64Value& c) { SetBit(x + off.X, y + off.Y, BitOn(c)); });
}

}  // namespace pixel
