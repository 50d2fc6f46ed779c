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

}  // namespace image
