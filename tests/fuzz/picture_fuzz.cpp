// The picture decoder (PNG, JPEG, GIF by content), and a read of every pixel
// of what it decodes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/decode.h"
#include "image/draw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = image::Decode(std::span<const uint8_t>(data, size));
  if (!decoded) return 0;
  uint32_t sum = 0;
  image::ForEachRGBA64(*decoded->Picture, decoded->Picture->Bounds(),
                       [&](int, int, const image::RGBA64Value& c) { sum += c.R + c.G + c.B + c.A; });
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
