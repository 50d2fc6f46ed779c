/*
 * Out-of-line parts of MonochromeImage: the grey model's conversion, clearing, and a factory that
 * checks the rectangle before sizing storage from it.
 */
#include "pixel/gray.h"

#include <cstring>
#include <limits>

#include "base/panic.h"

namespace pixel {

// Uses the same top-bit luminance test as MonochromeImage::Set.
image::Color monochromeGrayModel(image::Color c) noexcept { return Monochrome(ToGrayBits(c, 1) != 0 ? 1 : 0); }

void MonochromeImage::Clear() {
  if (!Pix.empty()) std::memset(Pix.data(), 0, Pix.size());
}

std::unique_ptr<MonochromeImage> NewMonochromeImage(image::Rectangle r) {
  // Differences taken in 64 bits cannot overflow, even for extreme coordinates.
  const int64_t w = int64_t(r.Max.X) - r.Min.X;
  const int64_t h = int64_t(r.Max.Y) - r.Min.Y;
  if (w < 0 || h < 0) base::Panic("pixel.NewMonochromeImage: negative size");
  // Rounding down still covers every stored row, since Stride * h never exceeds w * h / 8; e.g. 10
  // x 3 gives 3 bytes and Stride 1.
  const uint64_t len = uint64_t(w) * uint64_t(h) / 8;
  if (w > std::numeric_limits<int>::max() || len > std::numeric_limits<size_t>::max() / 2) {
    base::Panic("pixel.NewMonochromeImage: size too large");
  }
  auto img = std::make_unique<MonochromeImage>();
  img->Rect = r;
  img->Stride = int(w / 8);
  img->Pix.assign(size_t(len), 0);
  return img;
}

}  // namespace pixel
