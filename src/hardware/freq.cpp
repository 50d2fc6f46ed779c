/*
 * Converts between frequency text and an integer count of microhertz. Parsing strips the Hz unit
 * and at most one metric prefix, and checks the rest is a decimal number. It then adds up the
 * whole and fractional digits in microhertz with overflow checks. Formatting picks the largest
 * prefix whose unit the value reaches and prints the exact value with trailing zeros trimmed. Each
 * Prefix exponent is the power of ten of one prefixed unit in microhertz.
 */
#include "hardware/freq.h"

#include <array>

#include "base/text.h"

namespace hardware {
namespace {

struct Prefix {
  std::string_view text;
  int exponent;  // power of ten of one unit with this prefix, in microhertz
};

// Longest texts first where one ends with another's text.
constexpr std::array<Prefix, 7> kPrefixes{{
    {"G", 15},
    {"M", 12},
    {"k", 9},
    {"m", 3},
    {"\u00b5", 0},  // micro sign
    {"\u03bc", 0},  // Greek small letter mu
    {"u", 0},
}};

// Exponents used here go up to 15, and 10^15 fits in int64.
constexpr int64_t Pow10(int e) {
  int64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

base::Error Invalid(std::string_view text, std::string_view reason) {
  return base::Errorf("invalid frequency {}: {}", base::Quote(text), reason);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks the prefixes from G down and takes the first whose unit the value reaches. For example,
// 1'500'000'000'000µHz is below G's 10^15 but reaches M's 10^12. That gives 1 with fraction
// 500000000000, padded to 12 digits and trimmed to "5": "1.5MHz".
std::string Frequency::String() const {
  static constexpr std::array<Prefix, 6> kShown{{{"G", 15}, {"M", 12}, {"k", 9}, {"", 6}, {"m", 3}, {"\u00b5", 0}}};
  if (micro_ == 0) return "0Hz";
  std::string sign = micro_ < 0 ? "-" : "";
  // Negative values cannot be parsed; they only appear through arithmetic.
  uint64_t v = micro_ < 0 ? 0 - static_cast<uint64_t>(micro_) : static_cast<uint64_t>(micro_);
  for (const Prefix& p : kShown) {
    auto unit = static_cast<uint64_t>(Pow10(p.exponent));
    // The exponent test lets the last entry, whose unit is 1, accept whatever value remains.
    if (v < unit && p.exponent > 0) continue;
    std::string out = sign + std::to_string(v / unit);
    uint64_t frac = v % unit;
    if (frac != 0) {
      std::string digits = std::to_string(frac);
      digits.insert(0, static_cast<size_t>(p.exponent) - digits.size(), '0');
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out + std::string(p.text) + "Hz";
  }
  return sign + std::to_string(v) + "\u00b5Hz";
}

// Example: "1.5MHz" loses "Hz", then "M" sets exponent 12, leaving "1.5". The whole part gives
// 1×10^12, and the fraction digit 5 at scale 10^11 adds 5×10^11, for 1.5×10^12µHz.
base::Result<Frequency> ParseFrequency(std::string_view text) {
  std::string_view rest = text;
  // The unit is checked first so a missing or mis-cased Hz gets its own message.
  if (!rest.ends_with("Hz")) return base::Fail(Invalid(text, "the unit must be Hz, as in 800kHz or 4MHz"));
  rest.remove_suffix(2);
  // Without a prefix the number is in hertz, which is 10^6µHz.
  int exponent = 6;
  // Only the first matching prefix is stripped; an unknown prefix stays in rest and is caught by
  // the number check below.
  for (const Prefix& p : kPrefixes) {
    if (rest.ends_with(p.text)) {
      exponent = p.exponent;
      rest.remove_suffix(p.text.size());
      break;
    }
  }
  if (rest.empty()) return base::Fail(Invalid(text, "missing number"));
  // Accepts digits with at most one dot and at least one digit, so "1." and ".5" pass while "."
  // and "1.2.3" do not.
  auto isNumber = [](std::string_view s) {
    size_t digits = 0;
    size_t dots = 0;
    for (char c : s) {
      if (IsDigit(c)) {
        ++digits;
      } else if (c == '.') {
        ++dots;
      } else {
        return false;
      }
    }
    return digits > 0 && dots <= 1;
  };
  // To name the prefix, this steps back over UTF-8 continuation bytes so a multi-byte character
  // counts as one. If what comes before it is a number, as in "4xHz", the error quotes "x";
  // otherwise it is a generic number error.
  if (!isNumber(rest)) {
    // A number followed by one more character: a prefix this parser does not know.
    size_t last = rest.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(rest[last]) & 0xC0) == 0x80) --last;
    if (last > 0 && isNumber(rest.substr(0, last))) {
      return base::Fail(Invalid(text, fmt::format("unknown metric prefix {}", base::Quote(rest.substr(last)))));
    }
    return base::Fail(Invalid(text, "not a positive decimal number"));
  }
  std::string_view whole = rest;
  std::string_view fraction;
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    whole = rest.substr(0, dot);
    fraction = rest.substr(dot + 1);
  }
  // The error is built once and shared by all three overflow checks.
  const base::Error tooLarge = Invalid(text, "out of range");
  int64_t micro = 0;
  for (char c : whole) {
    // Whole digits accumulate with checked multiply and add, so anything past int64 is reported
    // out of range instead of wrapping.
    if (__builtin_mul_overflow(micro, int64_t{10}, &micro) || __builtin_add_overflow(micro, int64_t{c - '0'}, &micro)) {
      return base::Fail(tooLarge);
    }
  }
  // Scales the whole part to microhertz before the fraction is added.
  if (__builtin_mul_overflow(micro, Pow10(exponent), &micro)) return base::Fail(tooLarge);
  int64_t scale = Pow10(exponent);
  // Each fraction digit is worth a tenth of the one before. Once the scale reaches zero the digit
  // is below 1µHz and only 0 is allowed, so "1.0000001Hz" fails while "1.0000000Hz" parses.
  for (char c : fraction) {
    scale /= 10;
    int64_t digit = c - '0';
    if (scale == 0) {
      if (digit != 0) return base::Fail(Invalid(text, "finer than 1\u00b5Hz"));
      continue;
    }
    if (__builtin_add_overflow(micro, digit * scale, &micro)) return base::Fail(tooLarge);
  }
  // Zero, including spellings such as "0.0Hz", is rejected; only positive frequencies parse.
  if (micro == 0) return base::Fail(Invalid(text, "must be above zero"));
  return Frequency::MicroHertz(micro);
}

}  // namespace hardware
