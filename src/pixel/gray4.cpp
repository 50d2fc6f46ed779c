/*
 * Builds Gray4Image storage and draws whole pictures into it, converting each source pixel to its
 * nearest grey level through SetLevel; also holds the function behind Gray4Model.
 */
#include "pixel/gray4.h"

#include <limits>

#include "base/panic.h"
#include "image/draw.h"

namespace pixel {

image::Color gray4Model(image::Color c) noexcept { return ToGray4(c); }

Gray4Image::Gray4Image(image::Rectangle r) : Rect(r) {
  const int64_t w = int64_t(r.Max.X) - r.Min.X;
  const int64_t h = int64_t(r.Max.Y) - r.Min.Y;
  if (w < 0 || h < 0) base::Panic("pixel.Gray4Image: negative size");
  // Two pixels per byte, rounded up so an odd width keeps its last column: width 5 gives 3 bytes
  // per row.
  const uint64_t stride = (uint64_t(w) + 1) / 2;
  if (w > std::numeric_limits<int>::max() || stride * uint64_t(h) > std::numeric_limits<size_t>::max() / 2) {
    base::Panic("pixel.Gray4Image: size too large");
  }
  Stride = int(stride);
  Pix.assign(size_t(stride * uint64_t(h)), 0);
}

void Gray4Image::DrawFrom(const image::Image& src) {
  // Drawing the image onto itself would only rewrite each level with itself, since ToGray4 maps v
  // * 0x1111 back to v.
  if (auto* g = dynamic_cast<const Gray4Image*>(&src); g == this) return;  // already itself
  image::ForEachRGBA64(src, Rect, [this](int x, int y, const image::RGBA64Value& c) { SetLevel(x, y, ToGray4(c)); });
}

}  // namespace pixel
