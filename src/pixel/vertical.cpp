#include "pixel/vertical.h"

#include <algorithm>
#include <cstdint>

#include "base/panic.h"
#include "image/draw.h"

namespace pixel {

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
  image::ForEachRGBA64(src, from, [this, off](int x, int y, const image::RGBA64Value& c) {
    SetBit(x + off.X, y + off.Y, BitOn(c));
  });
}

}  // namespace pixel
