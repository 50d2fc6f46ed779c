// The 1-bit vertical image: the display-memory layout of SSD1306-style OLED
// controllers, ready to be sent to the panel as it is.
//
// Each byte holds eight vertically stacked pixels of one column, bit 0 (least
// significant) the top one, a set bit on. A band of eight rows (a "page") is
// one byte per column, left to right; the pages follow each other from the
// top. Pixel (x, y) of an image covering (0, 0)-(W, H) is bit y % 8 of byte
// x + (y / 8) * W; an image whose height is not a multiple of 8 still stores
// its last page whole.
//
//   pixel::VerticalLSB img(image::Rect(0, 0, 128, 64));
//   img.SetBit(10, 20, true);                         // byte 10 + 2 * 128, bit 4
//   img.DrawFrom(img.Bounds(), picture, {0, 0});      // same as image::Draw
//   dev->Draw(img.Bounds(), img, {0, 0});             // sent without a copy
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/image.h"

namespace pixel {

namespace detail {

constexpr image::RGBA64Value decodeBit(uint64_t v) noexcept {
  if (v != 0) return {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  return {0, 0, 0, 0xFFFF};
}

inline constexpr image::ColorKind bitKind{"pixel.Bit", &decodeBit};

}  // namespace detail

// A pixel of the 1-bit vertical image: on reads as opaque white, off as opaque
// black.
struct Bit {
  bool On = false;

  static constexpr const image::ColorKind* Kind() { return &detail::bitKind; }
  constexpr uint64_t Bits() const { return On ? 1 : 0; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeBit(Bits()); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const Bit&) const = default;
};

// The 1-bit conversion: on when the bitwise OR of the red, green and blue
// channels (16 bits each, premultiplied) is at least 0x8000, that is when one
// of them is at half scale or above. Alpha is not looked at.
constexpr bool BitOn(const image::RGBA64Value& c) { return (c.R | c.G | c.B) >= 0x8000; }

image::Color bitModel(image::Color c) noexcept;

// Converts any colour to a Bit with BitOn; a Bit is returned unchanged.
inline constexpr image::Model BitModel{&detail::bitKind, &bitModel};

class VerticalLSB final : public image::Drawable {
 public:
  VerticalLSB() = default;
  // An image covering r, all pixels off.
  explicit VerticalLSB(image::Rectangle r);

  image::Rectangle Bounds() const override { return rect_; }
  image::Model ColorModel() const override { return BitModel; }
  // A Bit; outside the image off.
  image::Color At(int x, int y) const override { return Bit{BitAt(x, y)}; }
  // Stores the colour's BitModel conversion; outside the image nothing happens.
  void Set(int x, int y, image::Color c) override;

  // The fast paths: no colour conversion.
  bool BitAt(int x, int y) const {
    if (!rect_.Contains({x, y})) return false;
    const auto [i, mask] = locate(x, y);
    return (pix_[i] & mask) != 0;
  }
  void SetBit(int x, int y, bool on) {
    if (!rect_.Contains({x, y})) return;
    const auto [i, mask] = locate(x, y);
    if (on) {
      pix_[i] |= mask;
    } else {
      pix_[i] &= uint8_t(~mask);
    }
  }

  // Copies src into this image over r exactly as image::Draw(*this, r, src,
  // sp) does, with the result equal bit for bit. Decoded pictures are read
  // directly, without a virtual call or an allocation per pixel.
  void DrawFrom(image::Rectangle r, const image::Image& src, image::Point sp);

  // Every pixel off.
  void Clear();

  // The bytes in the layout above; writes through the span change the image.
  std::span<uint8_t> Pix() { return pix_; }
  std::span<const uint8_t> Pix() const { return pix_; }
  // Bytes per page: the image's width.
  int Stride() const { return rect_.Dx(); }

 private:
  struct Place {
    size_t index;
    uint8_t mask;
  };
  Place locate(int x, int y) const {
    const int dx = x - rect_.Min.X, dy = y - rect_.Min.Y;
    return {size_t(dx) + size_t(dy >> 3) * size_t(rect_.Dx()), uint8_t(1u << (dy & 7))};
  }

  image::Rectangle rect_;
  std::vector<uint8_t> pix_;
};

}  // namespace pixel
