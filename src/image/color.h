// Colours as small values that know their kind.
//
// A Color is a kind (a pointer to a static descriptor) and up to 64 bits of
// payload in the kind's own layout. RGBA() decodes the payload to four 16-bit
// channels with red, green and blue premultiplied by alpha. Nothing here
// allocates, so colours can be passed per pixel freely.
#pragma once

#include <cstdint>
#include <string_view>

namespace image {

struct RGBA64Value {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  uint32_t A = 0;
  constexpr bool operator==(const RGBA64Value&) const = default;
};

struct ColorKind {
  std::string_view Name;
  RGBA64Value (*Decode)(uint64_t bits) noexcept;
};

class Color {
 public:
  constexpr Color(const ColorKind* kind, uint64_t bits) : kind_(kind), bits_(bits) {}

  RGBA64Value RGBA() const noexcept { return kind_->Decode(bits_); }
  constexpr const ColorKind* Kind() const { return kind_; }
  constexpr uint64_t Bits() const { return bits_; }
  // Same kind and same payload.
  constexpr bool operator==(const Color&) const = default;

 private:
  const ColorKind* kind_;
  uint64_t bits_;
};

// A colour model converts any colour to a colour of its own kind. A colour
// already of that kind is returned unchanged.
class Model {
 public:
  using Converter = Color (*)(Color) noexcept;
  constexpr Model(const ColorKind* kind, Converter convert) : kind_(kind), convert_(convert) {}

  Color Convert(Color c) const noexcept { return c.Kind() == kind_ ? c : convert_(c); }
  constexpr const ColorKind* Kind() const { return kind_; }
  constexpr bool operator==(const Model& o) const { return kind_ == o.kind_; }

 private:
  const ColorKind* kind_;
  Converter convert_;
};

// The standard colour types of decoded pictures. Each is a small value with
// the layout of one stored pixel; converted to a Color it carries its own kind,
// so a model can hand a colour of its own type back unchanged.
//
// The conversions are exact integer arithmetic:
//   non-premultiplied 8-bit (r, g, b, a): A = a * 0x101, C = c * 0x101 * A / 0xFFFF
//   non-premultiplied 16-bit: A = a, C = c * A / 0xFFFF
//   grey from premultiplied RGB: (19595 r + 38470 g + 7471 b + 1<<15) >> 24 (>> 16 for 16 bits)
//   non-premultiplied from premultiplied: c * 0xFFFF / A (0 where A is 0)

struct RGBAColor;
struct RGBA64Color;
struct NRGBAColor;
struct NRGBA64Color;
struct GrayColor;
struct Gray16Color;
struct AlphaColor;
struct Alpha16Color;

namespace detail {

constexpr uint32_t premul8(uint32_t c, uint32_t a16) { return c * 0x101 * a16 / 0xFFFF; }

constexpr RGBA64Value decodeRGBA(uint64_t v) noexcept {
  return {uint32_t(v & 0xFF) * 0x101, uint32_t((v >> 8) & 0xFF) * 0x101, uint32_t((v >> 16) & 0xFF) * 0x101,
          uint32_t((v >> 24) & 0xFF) * 0x101};
}
constexpr RGBA64Value decodeRGBA64(uint64_t v) noexcept {
  return {uint32_t(v & 0xFFFF), uint32_t((v >> 16) & 0xFFFF), uint32_t((v >> 32) & 0xFFFF),
          uint32_t((v >> 48) & 0xFFFF)};
}
constexpr RGBA64Value decodeNRGBA(uint64_t v) noexcept {
  uint32_t a = uint32_t((v >> 24) & 0xFF) * 0x101;
  return {premul8(uint32_t(v & 0xFF), a), premul8(uint32_t((v >> 8) & 0xFF), a), premul8(uint32_t((v >> 16) & 0xFF), a),
          a};
}
constexpr RGBA64Value decodeNRGBA64(uint64_t v) noexcept {
  uint32_t a = uint32_t((v >> 48) & 0xFFFF);
  return {uint32_t(v & 0xFFFF) * a / 0xFFFF, uint32_t((v >> 16) & 0xFFFF) * a / 0xFFFF,
          uint32_t((v >> 32) & 0xFFFF) * a / 0xFFFF, a};
}
constexpr RGBA64Value decodeGray(uint64_t v) noexcept {
  uint32_t y = uint32_t(v & 0xFF) * 0x101;
  return {y, y, y, 0xFFFF};
}
constexpr RGBA64Value decodeGray16(uint64_t v) noexcept {
  uint32_t y = uint32_t(v & 0xFFFF);
  return {y, y, y, 0xFFFF};
}
constexpr RGBA64Value decodeAlpha(uint64_t v) noexcept {
  uint32_t a = uint32_t(v & 0xFF) * 0x101;
  return {a, a, a, a};
}
constexpr RGBA64Value decodeAlpha16(uint64_t v) noexcept {
  uint32_t a = uint32_t(v & 0xFFFF);
  return {a, a, a, a};
}

inline constexpr ColorKind rgbaKind{"color.RGBA", &decodeRGBA};
inline constexpr ColorKind rgba64Kind{"color.RGBA64", &decodeRGBA64};
inline constexpr ColorKind nrgbaKind{"color.NRGBA", &decodeNRGBA};
inline constexpr ColorKind nrgba64Kind{"color.NRGBA64", &decodeNRGBA64};
inline constexpr ColorKind grayKind{"color.Gray", &decodeGray};
inline constexpr ColorKind gray16Kind{"color.Gray16", &decodeGray16};
inline constexpr ColorKind alphaKind{"color.Alpha", &decodeAlpha};
inline constexpr ColorKind alpha16Kind{"color.Alpha16", &decodeAlpha16};

// Luminance of premultiplied 16-bit channels, 16-bit result.
constexpr uint32_t luma16(const RGBA64Value& c) { return (19595 * c.R + 38470 * c.G + 7471 * c.B + (1u << 15)) >> 16; }

}  // namespace detail

// 8 bits per channel, premultiplied.
struct RGBAColor {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  static constexpr const ColorKind* Kind() { return &detail::rgbaKind; }
  static constexpr RGBAColor FromBits(uint64_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  static constexpr RGBAColor From(const RGBA64Value& c) {
    return {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), uint8_t(c.A >> 8)};
  }
  constexpr uint64_t Bits() const { return uint64_t(R) | uint64_t(G) << 8 | uint64_t(B) << 16 | uint64_t(A) << 24; }
  constexpr RGBA64Value RGBA() const { return detail::decodeRGBA(Bits()); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGBAColor&) const = default;
};

// 16 bits per channel, premultiplied.
struct RGBA64Color {
  uint16_t R = 0, G = 0, B = 0, A = 0;

  static constexpr const ColorKind* Kind() { return &detail::rgba64Kind; }
  static constexpr RGBA64Color FromBits(uint64_t v) {
    return {uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48)};
  }
  static constexpr RGBA64Color From(const RGBA64Value& c) {
    return {uint16_t(c.R), uint16_t(c.G), uint16_t(c.B), uint16_t(c.A)};
  }
  constexpr uint64_t Bits() const { return uint64_t(R) | uint64_t(G) << 16 | uint64_t(B) << 32 | uint64_t(A) << 48; }
  constexpr RGBA64Value RGBA() const { return {R, G, B, A}; }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const RGBA64Color&) const = default;
};

// 8 bits per channel, not premultiplied.
struct NRGBAColor {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  static constexpr const ColorKind* Kind() { return &detail::nrgbaKind; }
  static constexpr NRGBAColor FromBits(uint64_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  static constexpr NRGBAColor From(const RGBA64Value& c) {
    if (c.A == 0xFFFF) return {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), 0xFF};
    if (c.A == 0) return {};
    return {uint8_t((c.R * 0xFFFF / c.A) >> 8), uint8_t((c.G * 0xFFFF / c.A) >> 8), uint8_t((c.B * 0xFFFF / c.A) >> 8),
            uint8_t(c.A >> 8)};
  }
  constexpr uint64_t Bits() const { return uint64_t(R) | uint64_t(G) << 8 | uint64_t(B) << 16 | uint64_t(A) << 24; }
  constexpr RGBA64Value RGBA() const { return detail::decodeNRGBA(Bits()); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const NRGBAColor&) const = default;
};

// 16 bits per channel, not premultiplied.
struct NRGBA64Color {
  uint16_t R = 0, G = 0, B = 0, A = 0;

  static constexpr const ColorKind* Kind() { return &detail::nrgba64Kind; }
  static constexpr NRGBA64Color FromBits(uint64_t v) {
    return {uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48)};
  }
  static constexpr NRGBA64Color From(const RGBA64Value& c) {
    if (c.A == 0xFFFF) return {uint16_t(c.R), uint16_t(c.G), uint16_t(c.B), 0xFFFF};
    if (c.A == 0) return {};
    return {uint16_t(c.R * 0xFFFF / c.A), uint16_t(c.G * 0xFFFF / c.A), uint16_t(c.B * 0xFFFF / c.A), uint16_t(c.A)};
  }
  constexpr uint64_t Bits() const { return uint64_t(R) | uint64_t(G) << 16 | uint64_t(B) << 32 | uint64_t(A) << 48; }
  constexpr RGBA64Value RGBA() const { return detail::decodeNRGBA64(Bits()); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const NRGBA64Color&) const = default;
};

// 8-bit grey, opaque.
struct GrayColor {
  uint8_t Y = 0;

  static constexpr const ColorKind* Kind() { return &detail::grayKind; }
  static constexpr GrayColor FromBits(uint64_t v) { return {uint8_t(v)}; }
  static constexpr GrayColor From(const RGBA64Value& c) { return {uint8_t(detail::luma16(c) >> 8)}; }
  constexpr uint64_t Bits() const { return Y; }
  constexpr RGBA64Value RGBA() const { return detail::decodeGray(Y); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const GrayColor&) const = default;
};

// 16-bit grey, opaque.
struct Gray16Color {
  uint16_t Y = 0;

  static constexpr const ColorKind* Kind() { return &detail::gray16Kind; }
  static constexpr Gray16Color FromBits(uint64_t v) { return {uint16_t(v)}; }
  static constexpr Gray16Color From(const RGBA64Value& c) { return {uint16_t(detail::luma16(c))}; }
  constexpr uint64_t Bits() const { return Y; }
  constexpr RGBA64Value RGBA() const { return detail::decodeGray16(Y); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const Gray16Color&) const = default;
};

// 8-bit alpha only (a premultiplied white of that opacity).
struct AlphaColor {
  uint8_t A = 0;

  static constexpr const ColorKind* Kind() { return &detail::alphaKind; }
  static constexpr AlphaColor FromBits(uint64_t v) { return {uint8_t(v)}; }
  static constexpr AlphaColor From(const RGBA64Value& c) { return {uint8_t(c.A >> 8)}; }
  constexpr uint64_t Bits() const { return A; }
  constexpr RGBA64Value RGBA() const { return detail::decodeAlpha(A); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const AlphaColor&) const = default;
};

// 16-bit alpha only.
struct Alpha16Color {
  uint16_t A = 0;

  static constexpr const ColorKind* Kind() { return &detail::alpha16Kind; }
  static constexpr Alpha16Color FromBits(uint64_t v) { return {uint16_t(v)}; }
  static constexpr Alpha16Color From(const RGBA64Value& c) { return {uint16_t(c.A)}; }
  constexpr uint64_t Bits() const { return A; }
  constexpr RGBA64Value RGBA() const { return detail::decodeAlpha16(A); }
  constexpr operator Color() const { return {Kind(), Bits()}; }
  constexpr bool operator==(const Alpha16Color&) const = default;
};

// The colour of a point outside an image.
inline constexpr Color Transparent = RGBAColor{};

namespace detail {
template <class T>
Color convertTo(Color c) noexcept {
  return T::From(c.RGBA());
}
}  // namespace detail

// Models of the standard colour types: each converts any colour to its own type.
inline constexpr Model RGBAModel{RGBAColor::Kind(), &detail::convertTo<RGBAColor>};
inline constexpr Model RGBA64Model{RGBA64Color::Kind(), &detail::convertTo<RGBA64Color>};
inline constexpr Model NRGBAModel{NRGBAColor::Kind(), &detail::convertTo<NRGBAColor>};
inline constexpr Model NRGBA64Model{NRGBA64Color::Kind(), &detail::convertTo<NRGBA64Color>};
inline constexpr Model GrayModel{GrayColor::Kind(), &detail::convertTo<GrayColor>};
inline constexpr Model Gray16Model{Gray16Color::Kind(), &detail::convertTo<Gray16Color>};
inline constexpr Model AlphaModel{AlphaColor::Kind(), &detail::convertTo<AlphaColor>};
inline constexpr Model Alpha16Model{Alpha16Color::Kind(), &detail::convertTo<Alpha16Color>};

}  // namespace image
