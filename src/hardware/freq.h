// Clock frequencies as written in configuration files: "800kHz", "4MHz", "1.5MHz".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hardware {

// A frequency with a resolution of one microhertz.
class Frequency {
 public:
  constexpr Frequency() = default;

  static constexpr Frequency MicroHertz(int64_t v) { return Frequency(v); }
  static constexpr Frequency Hertz(int64_t v) { return Frequency(v * 1'000'000); }
  static constexpr Frequency KiloHertz(int64_t v) { return Hertz(v * 1'000); }
  static constexpr Frequency MegaHertz(int64_t v) { return Hertz(v * 1'000'000); }

  constexpr int64_t MicroHertz() const { return micro_; }
  // Whole hertz, rounded down.
  constexpr int64_t Hertz() const { return micro_ / 1'000'000; }

  // The shortest exact form with the largest prefix that keeps it readable:
  // "800kHz", "1.5MHz", "100Hz", "2.5mHz".
  std::string String() const;

  constexpr auto operator<=>(const Frequency&) const = default;

 private:
  constexpr explicit Frequency(int64_t micro) : micro_(micro) {}
  int64_t micro_ = 0;
};

// ParseFrequency reads a positive decimal number (with an optional fraction),
// an optional metric prefix (µ or u, m, k, M, G) and the unit Hz, with no space
// and no sign: "800kHz", "4MHz", "75MHz", "1.5MHz", "100Hz". The prefix and
// the unit are case-sensitive, since m and M differ by a factor of a billion.
// Errors read "invalid frequency %q: <reason>".
base::Result<Frequency> ParseFrequency(std::string_view text);

}  // namespace hardware
