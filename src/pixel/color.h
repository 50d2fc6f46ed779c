// Packed pixel formats and their colour models.
//
// Each format is a small trivially copyable value with the exact size of its
// stored pixel (1 byte for Monochrome, 2 for the 16-bit formats, 3 for RGB888)
// and an image::ColorKind, so it travels as an image::Color without any
// allocation and a model can recognise a colour already in its own format.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "image/color.h"

namespace pixel {

namespace detail {

// Widens an n-bit channel to 8 bits by repeating its top bits, then to 16 bits
// by repeating the byte.
constexpr uint32_t widen4(uint32_t c) { return (c << 4 | c) * 0x101; }
constexpr uint32_t widen5(uint32_t c) { return (c << 3 | c >> 2) * 0x101; }
constexpr uint32_t widen6(uint32_t c) { return (c << 2 | c >> 4) * 0x101; }

constexpr image::RGBA64Value decodeMonochrome(uint64_t v) noexcept {
  if (v != 0) return {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  return {0, 0, 0, 0};
}
constexpr image::RGBA64Value decodeRGB444BE(uint64_t v) noexcept {
  return {widen4((v >> 8) & 0xF), widen4((v >> 4) & 0xF), widen4(v & 0xF), 0xFFFF};
}
constexpr image::RGBA64Value decodeRGB555(uint64_t v) noexcept {
  return {widen5((v >> 10) & 0x1F), widen5((v >> 5) & 0x1F), widen5(v & 0x1F), 0xFFFF};
}
constexpr image::RGBA64Value decodeRGB565BE(uint64_t v) noexcept {
  return {widen5((v >> 11) & 0x1F), widen6((v >> 5) & 0x3F), widen5(v & 0x1F), 0xFFFF};
}
constexpr image::RGBA64Value decodeRGB888(uint64_t v) noexcept {
  return {uint32_t((v >> 16) & 0xFF) * 0x101, uint32_t((v >> 8) & 0xFF) * 0x101, uint32_t(v & 0xFF) * 0x101, 0xFFFF};
}

// Inline variables have one address in the whole program, which is what a
// colour's kind is compared by.
inline constexpr image::ColorKind monochromeKind{"pixel.Monochrome", &decodeMonochrome};
inline constexpr image::ColorKind rgb444BEKind{"pixel.RGB444BE", &decodeRGB444BE};
inline constexpr image::ColorKind rgb555Kind{"pixel.RGB555", &decodeRGB555};
inline constexpr image::ColorKind rgb565BEKind{"pixel.RGB565BE", &decodeRGB565BE};
inline constexpr image::ColorKind rgb888Kind{"pixel.RGB888", &decodeRGB888};

}  // namespace detail

// 1 bit per pixel: 0 is off, anything else on. Off decodes as transparent
// black, on as opaque white.
struct Monochrome {
  uint8_t V = 0;

  constexpr Monochrome() = default;
  constexpr explicit Monochrome(uint8_t v) : V(v) {}
  static constexpr int BitsPerPixel() { return 1; }
  static constexpr const image::ColorKind* Kind() { return &detail::monochromeKind; }
  static constexpr Monochrome FromBits(uint64_t b) { return Monochrome(uint8_t(b)); }
  constexpr uint64_t Bits() const { return V; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeMonochrome(V); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const Monochrome&) const = default;
};

// 12 bits: red in bits 11-8, green 7-4, blue 3-0; bits 15-12 carry nothing.
struct RGB444BE {
  uint16_t V = 0;

  constexpr RGB444BE() = default;
  constexpr explicit RGB444BE(uint16_t v) : V(v) {}
  static constexpr int BitsPerPixel() { return 12; }
  static constexpr const image::ColorKind* Kind() { return &detail::rgb444BEKind; }
  static constexpr RGB444BE FromBits(uint64_t b) { return RGB444BE(uint16_t(b)); }
  constexpr uint64_t Bits() const { return V; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeRGB444BE(V); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGB444BE&) const = default;
};

// 16 bits: red in bits 14-10, green 9-5, blue 4-0; bit 15 carries nothing.
struct RGB555 {
  uint16_t V = 0;

  constexpr RGB555() = default;
  constexpr explicit RGB555(uint16_t v) : V(v) {}
  static constexpr int BitsPerPixel() { return 16; }
  static constexpr const image::ColorKind* Kind() { return &detail::rgb555Kind; }
  static constexpr RGB555 FromBits(uint64_t b) { return RGB555(uint16_t(b)); }
  constexpr uint64_t Bits() const { return V; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeRGB555(V); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGB555&) const = default;
};

// 16 bits: red in bits 15-11, green 10-5, blue 4-0. Stored in native byte order.
struct RGB565BE {
  uint16_t V = 0;

  constexpr RGB565BE() = default;
  constexpr explicit RGB565BE(uint16_t v) : V(v) {}
  static constexpr int BitsPerPixel() { return 16; }
  static constexpr const image::ColorKind* Kind() { return &detail::rgb565BEKind; }
  static constexpr RGB565BE FromBits(uint64_t b) { return RGB565BE(uint16_t(b)); }
  constexpr uint64_t Bits() const { return V; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeRGB565BE(V); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGB565BE&) const = default;
};

// One byte per channel, stored as the bytes R, G, B.
struct RGB888 {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;

  static constexpr int BitsPerPixel() { return 24; }
  static constexpr const image::ColorKind* Kind() { return &detail::rgb888Kind; }
  static constexpr RGB888 FromBits(uint64_t b) { return {uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)}; }
  constexpr uint64_t Bits() const { return uint64_t(R) << 16 | uint64_t(G) << 8 | B; }
  constexpr image::RGBA64Value RGBA() const { return detail::decodeRGB888(Bits()); }
  constexpr operator image::Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGB888&) const = default;
};

static_assert(sizeof(Monochrome) == 1 && sizeof(RGB444BE) == 2 && sizeof(RGB555) == 2 && sizeof(RGB565BE) == 2 &&
              sizeof(RGB888) == 3);

// One of the five formats above. FromColor, NewColor and the colour models
// accept nothing else: any other type is refused when the program is compiled.
template <class T>
concept Format = std::same_as<T, Monochrome> || std::same_as<T, RGB444BE> || std::same_as<T, RGB555> ||
    std::same_as<T, RGB565BE> || std::same_as<T, RGB888>;

// Conversions of any colour; a colour of the target format is returned as it
// is. Alpha is ignored: premultiplied channels give the darker colour they hold.
template <Format T>
constexpr T FromColor(image::Color c) noexcept {
  if (c.Kind() == T::Kind()) return T::FromBits(c.Bits());
  const image::RGBA64Value v = c.RGBA();
  const uint32_t r = v.R, g = v.G, b = v.B;
  if constexpr (std::same_as<T, Monochrome>) {
    const uint32_t s = (r >> 8) + (g >> 8) + (b >> 8);
    return Monochrome(s > 384 ? 1 : 0);
  } else if constexpr (std::same_as<T, RGB444BE>) {
    return RGB444BE(uint16_t((r >> 12) << 8 | (g >> 12) << 4 | (b >> 12)));
  } else if constexpr (std::same_as<T, RGB555>) {
    return RGB555(uint16_t((r >> 11) << 10 | (g >> 11) << 5 | (b >> 11)));
  } else if constexpr (std::same_as<T, RGB565BE>) {
    return RGB565BE(uint16_t((r >> 11) << 11 | (g >> 10) << 5 | (b >> 11)));
  } else {
    return RGB888{uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8)};
  }
}

// The value of T for the opaque colour with these 8-bit channels.
template <Format T>
constexpr T NewColor(uint8_t r, uint8_t g, uint8_t b) noexcept {
  if constexpr (std::same_as<T, Monochrome>) {
    return Monochrome(unsigned(r) + unsigned(g) + unsigned(b) > 384 ? 1 : 0);
  } else if constexpr (std::same_as<T, RGB444BE>) {
    return RGB444BE(uint16_t((r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)));
  } else if constexpr (std::same_as<T, RGB555>) {
    return RGB555(uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)));
  } else if constexpr (std::same_as<T, RGB565BE>) {
    return RGB565BE(uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | (b >> 3)));
  } else {
    return RGB888{r, g, b};
  }
}

// The conversion functions behind the colour models.
image::Color monochromeModel(image::Color c) noexcept;
image::Color rgb444BEModel(image::Color c) noexcept;
image::Color rgb555Model(image::Color c) noexcept;
image::Color rgb565BEModel(image::Color c) noexcept;
image::Color rgb888Model(image::Color c) noexcept;

inline constexpr image::Model MonochromeModel{&detail::monochromeKind, &monochromeModel};
inline constexpr image::Model RGB565BEModel{&detail::rgb565BEKind, &rgb565BEModel};

// The model of any format; the three without a published name are made the
// same way from their conversion functions.
template <Format T>
constexpr image::Model ModelOf() {
  if constexpr (std::same_as<T, Monochrome>) {
    return MonochromeModel;
  } else if constexpr (std::same_as<T, RGB444BE>) {
    return image::Model(&detail::rgb444BEKind, &rgb444BEModel);
  } else if constexpr (std::same_as<T, RGB555>) {
    return image::Model(&detail::rgb555Kind, &rgb555Model);
  } else if constexpr (std::same_as<T, RGB565BE>) {
    return RGB565BEModel;
  } else {
    return image::Model(&detail::rgb888Kind, &rgb888Model);
  }
}

}  // namespace pixel
