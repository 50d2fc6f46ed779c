// 16 grey levels in 4 bits, and an image of them packed two pixels a byte the
// way greyscale OLED controllers take their memory (SSD1322): the left pixel
// of each pair in the high nibble, rows of (width + 1) / 2 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "pixel/color.h"

namespace pixel {

namespace detail {
constexpr image::RGBA64Value decodeGray4(uint64_t v) noexcept {
  const uint32_t g = uint32_t(v & 0xF) * 0x1111;
  return {g, g, g, 0xFFFF};
}
inline constexpr image::ColorKind gray4Kind{"pixel.Gray4", &decodeGray4};
}  // namespace detail

// A grey level from 0 (black) to 15 (white); level v shows as the 16-bit grey
// v * 0x1111.
struct Gray4 {
  uint8_t V = 0;

  constexpr Gray4() = default;
  constexpr explicit Gray4(uint8_t v) : V(uint8_t(v & 0xF)) {}
  static constexpr int BitsPerPixel() { return 4; }
  static constexpr const image::ColorKind* Kind() { return &detail::gray4Kind; }
  constexpr uint64_t Bits() const { return V; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeGray4(V); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const Gray4&) const = default;
};

// The nearest of the 16 levels to a colour's luminance (alpha ignored:
// premultiplied channels give the darker grey they hold):
//   y = (19595 r + 38470 g + 7471 b + 0x8000) >> 16 over the 16-bit channels,
//   level = (15 y + 0x7FFF) / 0xFFFF
constexpr Gray4 ToGray4(const image::RGBA64Value& c) noexcept {
  const uint32_t y = (19595u * c.R + 38470u * c.G + 7471u * c.B + 0x8000u) >> 16;
  return Gray4(uint8_t((15u * y + 0x7FFFu) / 0xFFFFu));
}
inline Gray4 ToGray4(image::Color c) noexcept {
  if (c.Kind() == Gray4::Kind()) return Gray4(uint8_t(c.Bits()));
  return ToGray4(c.RGBA());
}

image::Color gray4Model(image::Color c) noexcept;
inline constexpr image::Model Gray4Model{&detail::gray4Kind, &gray4Model};

// Pixel (x, y) is the nibble of Pix[dy * Stride + dx / 2] at dx's offset from
// Rect.Min: the high nibble for even dx, the low one for odd dx.
class Gray4Image final : public image::Drawable {
 public:
  Gray4Image() = default;
  // All black; a rectangle with Max below Min or too large to address aborts.
  explicit Gray4Image(image::Rectangle r);

  image::Rectangle Bounds() const override { return Rect; }
  image::Model ColorModel() const override { return Gray4Model; }
  // The level as a Gray4 colour; Gray4 0 outside.
  image::Color At(int x, int y) const override { return Level(x, y); }
  void Set(int x, int y, image::Color c) override { SetLevel(x, y, ToGray4(c)); }

  Gray4 Level(int x, int y) const {
    if (!Rect.Contains({x, y})) return Gray4();
    const unsigned dx = unsigned(x - Rect.Min.X);
    const uint8_t b = Pix[size_t(y - Rect.Min.Y) * size_t(Stride) + dx / 2];
    return Gray4(uint8_t(dx % 2 == 0 ? b >> 4 : b & 0xF));
  }
  void SetLevel(int x, int y, Gray4 v) {
    if (!Rect.Contains({x, y})) return;
    const unsigned dx = unsigned(x - Rect.Min.X);
    uint8_t& b = Pix[size_t(y - Rect.Min.Y) * size_t(Stride) + dx / 2];
    b = dx % 2 == 0 ? uint8_t((b & 0x0F) | v.V << 4) : uint8_t((b & 0xF0) | v.V);
  }
  // Every pixel that the picture covers takes the picture's level at the
  // same point (source-copy); the others keep theirs.
  void DrawFrom(const image::Image& src);

  std::vector<uint8_t> Pix;
  image::Rectangle Rect;
  int Stride = 0;
};

}  // namespace pixel
