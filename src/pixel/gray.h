// A 1-bit image laid out the way monochrome panel controllers take it row by
// row (eight horizontally adjacent pixels per byte, leftmost pixel in the most
// significant bit), and the luminance reduction it uses to decide on or off.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image.h"
#include "pixel/color.h"

namespace pixel {

// The luminance of c reduced to its top n bits (n 0 to 16; more counts as 16).
// Alpha is ignored: premultiplied channels give the darker grey they hold.
//   y = 19595 r + 38470 g + 7471 b + 0x8000 (32-bit), result y >> (32 - n)
// For n = 1 the result is 1 from a grey of 0x8000 in every 16-bit channel up.
inline uint16_t ToGrayBits(image::Color c, uint8_t n) noexcept {
  if (n == 0) return 0;
  if (n > 16) n = 16;
  const image::RGBA64Value v = c.RGBA();
  const uint32_t y = 19595u * v.R + 38470u * v.G + 7471u * v.B + 0x8000u;
  return uint16_t(y >> (32 - n));
}

// Converts any colour to Monochrome with the threshold of MonochromeImage::Set
// (ToGrayBits(c, 1)); a Monochrome colour is kept as it is.
image::Color monochromeGrayModel(image::Color c) noexcept;
inline constexpr image::Model MonochromeGrayModel{&detail::monochromeKind, &monochromeGrayModel};

// Pixel (x, y) is bit 7 - dx % 8 of Pix[dy * Stride + dx / 8], where (dx, dy) is
// the point's offset from Rect.Min; a set bit is on. Stride is the width
// divided by 8, rounded down: a width that is not a multiple of 8 leaves the
// last width % 8 columns without storage, so those pixels read as off and
// ignore Set (they never spill into the next row).
class MonochromeImage final : public image::Drawable {
 public:
  MonochromeImage() = default;

  image::Rectangle Bounds() const override { return Rect; }
  image::Model ColorModel() const override { return MonochromeGrayModel; }
  // Monochrome 0 or 1; Monochrome 0 outside the stored pixels.
  image::Color At(int x, int y) const override { return Monochrome(GetBit(x, y) ? 1 : 0); }
  // On when ToGrayBits(c, 1) is 1, off otherwise; nothing outside.
  void Set(int x, int y, image::Color c) override { SetBit(x, y, ToGrayBits(c, 1) != 0); }

  // The bit operations behind At and Set, without colours.
  bool GetBit(int x, int y) const {
    size_t i;
    uint8_t mask;
    if (!locate(x, y, i, mask)) return false;
    return (Pix[i] & mask) != 0;
  }
  void SetBit(int x, int y, bool on) {
    size_t i;
    uint8_t mask;
    if (!locate(x, y, i, mask)) return;
    if (on) {
      Pix[i] |= mask;
    } else {
      Pix[i] &= uint8_t(~mask);
    }
  }
  // Turns every pixel off.
  void Clear();

  std::vector<uint8_t> Pix;
  image::Rectangle Rect;
  int Stride = 0;

 private:
  bool locate(int x, int y, size_t& i, uint8_t& mask) const {
    if (!Rect.Contains({x, y})) return false;
    const unsigned dx = unsigned(x - Rect.Min.X);
    if (dx / 8 >= unsigned(Stride)) return false;
    i = size_t(y - Rect.Min.Y) * size_t(Stride) + dx / 8;
    mask = uint8_t(0x80u >> (dx % 8));
    return true;
  }
};

// An image of r with all pixels off: Stride = width / 8 and width * height / 8
// bytes (both rounded down). Aborts on a rectangle with Max below Min or one
// too large to address.
std::unique_ptr<MonochromeImage> NewMonochromeImage(image::Rectangle r);

}  // namespace pixel
