/*
 * Formats the one-line text of each hardware event. Every function builds a fresh string with fmt
 * or concatenation and keeps no state. Transfer events share WithBytes, which appends the written
 * bytes and then the read bytes as hex. Durations and byte lists have their own exact formatters.
 */
#include "hardware/events.h"

#include <fmt/format.h>

#include "base/text.h"

namespace hardware::events {

// Picks the largest unit the value reaches and writes the exact value in it, with trailing zeros
// trimmed. For example, 1'500'000ns gives 1 in ms with fraction 500000, which is trimmed to "5",
// so the result is "1.5ms".
std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // The negation goes through unsigned so the most negative count still gets a magnitude.
  uint64_t v = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  struct Unit {
    uint64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
  for (const Unit& u : kUnits) {
    // Units run from largest down, so the first one reached is the largest that fits. A value
    // below 1000 matches none and falls through to plain ns.
    if (v < u.size) continue;
    std::string out = sign + std::to_string(v / u.size);
    if (uint64_t frac = v % u.size; frac != 0) {
      std::string digits = std::to_string(frac);
      // Left-pads with zeros to the unit's digit count so leading zeros of the fraction survive:
      // 1'005'000ns has fraction 5000, padded to "005000" and trimmed to "005", giving "1.005ms".
      digits.insert(0, static_cast<size_t>(u.digits) - digits.size(), '0');
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out + u.name;
  }
  return sign + std::to_string(v) + "ns";
}

// Sizes the output at three characters per byte minus the last separator, then writes each digit
// pair at every third position, leaving the pre-set spaces between them; {0x00, 0xae} gives "00
// ae".
std::string HexBytes(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Returning here is needed because size()*3-1 would wrap around for no bytes.
  if (b.empty()) return out;
  out.resize(b.size() * 3 - 1, ' ');
  for (size_t i = 0; i < b.size(); ++i) {
    out[i * 3] = kDigits[b[i] >> 4];
    out[i * 3 + 1] = kDigits[b[i] & 0xf];
  }
  return out;
}

std::string PortID(SPIPortID id) { return fmt::format("{}.{}", id.bus, id.cs); }

namespace {

// " write" is always added, even when nothing is written; the read part follows through WithRead.
std::string WithBytes(std::string event, std::span<const uint8_t> w, std::span<const uint8_t> r) {
  event += " write";
  if (!w.empty()) event += " " + HexBytes(w);
  return WithRead(std::move(event), r);
}

}  // namespace

std::string WithRead(std::string event, std::span<const uint8_t> r) {
  if (!r.empty()) event += " read " + HexBytes(r);
  return event;
}

std::string OpenI2C(int bus) { return fmt::format("open i2c {}", bus); }
std::string CloseI2C(int bus) { return fmt::format("close i2c {}", bus); }

std::string I2CTx(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<const uint8_t> r) {
  return WithBytes(fmt::format("i2c {} {}", bus, base::Hex(addr)), w, r);
}

std::string OpenSPI(SPIPortID id) { return "open spi " + PortID(id); }
std::string CloseSPI(SPIPortID id) { return "close spi " + PortID(id); }

std::string ConnectSPI(SPIPortID id, Frequency f, SPIMode mode, int bits) {
  // The mode prints as its enum number, so Mode0 gives "mode0".
  return fmt::format("connect spi {} {} mode{} {}bit", PortID(id), f.String(), static_cast<int>(mode), bits);
}

std::string SPITx(SPIPortID id, std::span<const uint8_t> w, std::span<const uint8_t> r) {
  return WithBytes("spi " + PortID(id), w, r);
}

std::string PinOut(const std::string& name, Level l) {
  return fmt::format("gpio {} {}", name, l == Level::High ? "high" : "low");
}

std::string PinRead(const std::string& name, Level l) {
  return fmt::format("gpio {} read {}", name, l == Level::High ? "high" : "low");
}

std::string Wait(std::chrono::nanoseconds d) { return "wait " + DurationText(d); }

std::string Failed(std::string event) { return event + " (failed)"; }

}  // namespace hardware::events
