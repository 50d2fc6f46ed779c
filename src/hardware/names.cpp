/*
 * Parses user names of I2C buses and SPI ports into numbers, builds device paths and display text
 * from those numbers, and picks a default from device names listed in /dev. OpenI2CBus and
 * OpenSPIPort pass the listing through I2CBusesIn or SPIPortsIn, then ResolveI2CBus or
 * ResolveSPIPort, and then open the path built by I2CDevicePath or SPIDevicePath. Each number must
 * be plain ASCII digits, with no sign and at most six digits.
 */
#include "hardware/names.h"

#include <algorithm>

#include "base/text.h"

namespace hardware {
namespace {

// A decimal number without sign of at most six digits.
std::optional<int> SmallNumber(std::string_view s) {
  // Six digits at most keeps v at or below 999999, within int.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool HasPrefixFold(std::string_view s, std::string_view lowerPrefix) {
  // Only the prefix of s is lowered, so lowerPrefix must already be lower case.
  return s.size() >= lowerPrefix.size() && base::ToLower(s.substr(0, lowerPrefix.size())) == lowerPrefix;
}

}  // namespace

std::optional<int> ParseI2CBusName(std::string_view name) {
  // "/dev/i2c-" is 9 characters long. The path form needs the dash and is matched
  // case-sensitively.
  if (name.starts_with("/dev/i2c-")) return SmallNumber(name.substr(9));
  if (HasPrefixFold(name, "i2c")) {
    name.remove_prefix(3);
    // So "i2c-1", "I2C1" and "1" all give 1.
    if (name.starts_with('-')) name.remove_prefix(1);
  }
  return SmallNumber(name);
}

std::optional<SPIPortID> ParseSPIPortName(std::string_view name) {
  if (name.starts_with("/dev/spidev")) {
    // "/dev/spidev" is 11 characters long.
    name.remove_prefix(11);
  } else if (HasPrefixFold(name, "spi")) {
    name.remove_prefix(3);
  }
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto bus = SmallNumber(name.substr(0, dot));
  // Both sides of the first dot must be numbers. "0.1.2" fails because "1.2" is not a number, and
  // "spi.0" fails because its bus part is empty.
  auto cs = SmallNumber(name.substr(dot + 1));
  if (!bus || !cs) return std::nullopt;
  return SPIPortID{*bus, *cs};
}

std::string I2CDevicePath(int bus) { return "/dev/i2c-" + std::to_string(bus); }
std::string SPIDevicePath(SPIPortID id) { return "/dev/spidev" + std::to_string(id.bus) + "." + std::to_string(id.cs); }
std::string I2CBusText(int bus) { return "I2C" + std::to_string(bus); }
std::string SPIPortText(SPIPortID id) { return "SPI" + std::to_string(id.bus) + "." + std::to_string(id.cs); }

base::Result<int> ResolveI2CBus(std::string_view name, const std::vector<int>& present) {
  if (name.empty()) {
    if (present.empty()) {
      return base::Fail(base::New("no I2C bus found: no /dev/i2c-* device (is the I2C interface enabled?)"));
    }
    // The lowest bus present is chosen.
    return *std::min_element(present.begin(), present.end());
  }
  auto bus = ParseI2CBusName(name);
  if (!bus) {
    return base::Fail(
        base::Errorf("invalid I2C bus name {}: use a bus number such as 1, i2c1 or /dev/i2c-1", base::Quote(name)));
  }
  // A well-formed bus number is returned even when no such device is present.
  return *bus;
}

base::Result<SPIPortID> ResolveSPIPort(std::string_view name, const std::vector<SPIPortID>& present) {
  if (name.empty()) {
    if (present.empty()) {
      return base::Fail(base::New("no SPI port found: no /dev/spidev* device (is the SPI interface enabled?)"));
    }
    return *std::min_element(present.begin(), present.end());
  }
  auto port = ParseSPIPortName(name);
  if (!port) {
    return base::Fail(base::Errorf(
        "invalid SPI port name {}: use bus and chip select such as 0.0, SPI0.0 or /dev/spidev0.0", base::Quote(name)));
  }
  return *port;
}

std::vector<int> I2CBusesIn(const std::vector<std::string>& devNames) {
  std::vector<int> out;
  for (const auto& n : devNames) {
    if (!n.starts_with("i2c-")) continue;
    // "i2c-1" gives 1, while a name such as "i2c-dev" is skipped.
    if (auto bus = SmallNumber(std::string_view(n).substr(4))) out.push_back(*bus);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<SPIPortID> SPIPortsIn(const std::vector<std::string>& devNames) {
  std::vector<SPIPortID> out;
  for (const auto& n : devNames) {
    if (!n.starts_with("spidev")) continue;
    // The path parser is reused by adding "/dev/", so "spidev0.1" gives {0, 1}.
    if (auto id = ParseSPIPortName("/dev/" + n)) out.push_back(*id);
  }
  // Sorting makes the result independent of directory order. SPIPortID sorts by bus and then by
  // cs, through its defaulted <=>.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hardware
