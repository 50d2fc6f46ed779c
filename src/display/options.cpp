/*
 * Parses the text attributes of a display block (rotation words, hexadecimal bus addresses,
 * "widthxheight" sizes) and turns failed pin lookups and shared pins into attribute-named errors.
 * ParseInt and ParseI2CAddress both run on ParseUnsigned, which tells bad syntax apart from
 * overflow, and NumberError turns that result into a message quoting the text it was given.
 */
#include "display/options.h"

#include <array>
#include <limits>

#include "base/text.h"
#include "hardware/pin.h"

namespace display {
namespace {

base::Error SyntaxError(std::string_view s) { return base::Errorf("parsing {}: invalid syntax", base::Quote(s)); }
base::Error RangeError(std::string_view s) { return base::Errorf("parsing {}: value out of range", base::Quote(s)); }

// 36 marks a non-digit and is never below a base of 36 or less, so it gives -1; letters of either
// case count from 10, so 'c' in base 16 is 12, while '9' in base 8 is -1.
int DigitValue(char c, int base) {
  int v = 36;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  return v < base ? v : -1;
}

enum class NumError { None, Syntax, Range };

// An unsigned number in `base` no larger than `max`.
NumError ParseUnsigned(std::string_view s, int base, uint64_t max, uint64_t& v) {
  if (s.empty()) return NumError::Syntax;
  v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = DigitValue(c, base);
    if (d < 0) return NumError::Syntax;
    // v * base + d fits in max exactly when v <= (max - d) / base. For example, with max 0xffff, v
    // 0xfff and d 15, the bound is 0xfff, so v becomes 0xffff and one more digit overflows. The
    // loop keeps going after an overflow, so a bad character later on still reports a syntax
    // error.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    if (!overflow) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return overflow ? NumError::Range : NumError::None;
}

base::Error NumberError(NumError e, std::string_view s) {
  return e == NumError::Range ? RangeError(s) : SyntaxError(s);
}

// A decimal int with an optional sign.
base::Result<int> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A negative number may reach INT_MAX + 1, so "-2147483648" parses; it is negated in 64 bits
  // before it is narrowed to int.
  const auto limit = static_cast<uint64_t>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  uint64_t v = 0;
  if (auto e = ParseUnsigned(digits, 10, limit, v); e != NumError::None) return base::Fail(NumberError(e, s));
  return negative ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
}

struct Word {
  std::string_view text;
  Rotation rotation;
};

// Entries are compared with the lower-cased input, so they must be lower case; the empty text
// counts as no rotation.
constexpr std::array<Word, 10> kRotations{{
    {"", NoRotation},
    {"no", NoRotation},
    {"none", NoRotation},
    {"90", Rotate90},
    {"cw", Rotate90},
    {"right", Rotate90},
    {"180", Rotate180},
    {"flip", Rotate180},
    {"270", Rotate270},
    {"ccw", Rotate270},
}};

}  // namespace

base::Result<Rotation> ParseRotation(std::string_view s) {
  std::string lower = base::ToLower(s);
  for (const Word& w : kRotations) {
    if (lower == w.text) return w.rotation;
  }
  if (lower == "left") return Rotate270;
  return base::Fail(base::Errorf("invalid rotation {}", base::Quote(s)));
}

base::Result<uint16_t> ParseI2CAddress(std::string_view addr) {
  // Only one prefix is removed. "0x" alone leaves an empty text, which gives invalid syntax, and
  // the error quotes the text without its prefix.
  if (addr.starts_with("0x") || addr.starts_with("0X")) addr.remove_prefix(2);
  uint64_t v = 0;
  if (auto e = ParseUnsigned(addr, 16, 0xffff, v); e != NumError::None) return base::Fail(NumberError(e, addr));
  return static_cast<uint16_t>(v);
}

base::Result<Dimensions> ParseSize(std::string_view size, int defaultWidth, int defaultHeight) {
  if (size.empty()) return Dimensions{defaultWidth, defaultHeight};
  auto x = size.find('x');
  if (x == std::string_view::npos) {
    return base::Fail(base::Errorf("display: incorrect size specifier {}: expected `widthxheight`", base::Quote(size)));
  }
  Dimensions d{defaultWidth, defaultHeight};
  // "x64" keeps the default width, "128x" the default height.
  const bool first = x == 0;
  // last is only worked out when the x is not at the start, so "x" alone parses an empty height
  // and fails with invalid syntax. Text after the first x, as in "64x2" from "128x64x2", also
  // fails.
  const bool last = !first && x == size.size() - 1;
  if (!first) {
    auto w = ParseInt(size.substr(0, x));
    if (!w) return base::Fail(w.error());
    d.Width = *w;
  }
  if (!last) {
    auto h = ParseInt(size.substr(x + 1));
    if (!h) return base::Fail(h.error());
    d.Height = *h;
  }
  return d;
}

base::Error InvalidAttribute(std::string_view attr, std::string_view value, const base::Error& cause) {
  // The message repeats the cause's message and keeps the cause wrapped, so a check on the error
  // kind still finds it.
  return base::WrapMessage(fmt::format("invalid {} {}: {}", attr, base::Quote(value), cause.Message()), cause);
}

base::Result<hardware::PinOutPtr> LookupPinOut(std::string_view name) {
  auto pin = hardware::LookupPinOut(name);
  if (!pin) return base::Fail(InvalidAttribute("GPIO pin", name, base::WrapMessage("not found", pin.error())));
  return pin;
}

base::Result<hardware::PinOutPtr> LookupPin(std::string_view role, std::string_view name) {
  auto pin = LookupPinOut(name);
  if (!pin) return base::Fail(InvalidAttribute(fmt::format("{} pin", role), name, pin.error()));
  return pin;
}

// Every pair is compared in the order given, skipping invalid pins on either side, and the first
// shared name is reported: {dc P1, reset P2, cs P1} fails as "pin P1 used as both dc and cs".
base::Status CheckPinRoles(std::span<const PinRole> roles) {
  for (auto a = roles.begin(); a != roles.end(); ++a) {
    if (!hardware::IsValidPinOut(a->Pin)) continue;
    for (auto b = a + 1; b != roles.end(); ++b) {
      if (hardware::IsValidPinOut(b->Pin) && b->Pin->Name() == a->Pin->Name()) {
        return base::Fail(base::Errorf("pin {} used as both {} and {}", a->Pin->Name(), a->Role, b->Role));
      }
    }
  }
  return {};
}

}  // namespace display
