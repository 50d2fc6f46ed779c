// Names of I2C buses and SPI ports, shared by the backends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hardware {

// The bus number in "1", "i2c1", "I2C1", "i2c-1" or "/dev/i2c-1" (the letters in
// any case); nullopt for anything else, the empty name included.
std::optional<int> ParseI2CBusName(std::string_view name);

struct SPIPortID {
  int bus = 0;
  int cs = 0;
  auto operator<=>(const SPIPortID&) const = default;
};

// The bus and chip select in "0.0", "spi0.0", "SPI0.0" or "/dev/spidev0.0";
// nullopt for anything else, the empty name included.
std::optional<SPIPortID> ParseSPIPortName(std::string_view name);

// Device file names.
std::string I2CDevicePath(int bus);
std::string SPIDevicePath(SPIPortID id);
// Display names: "I2C1", "SPI0.0".
std::string I2CBusText(int bus);
std::string SPIPortText(SPIPortID id);

// Picks the bus named `name` among the present ones (`present`, any order):
// the lowest for "", otherwise the named one whether present or not (opening
// reports a missing one). Errors: an unreadable name, or "" with no bus at all.
base::Result<int> ResolveI2CBus(std::string_view name, const std::vector<int>& present);
base::Result<SPIPortID> ResolveSPIPort(std::string_view name, const std::vector<SPIPortID>& present);

// The bus numbers and ports of the device file names in a directory listing
// ("i2c-1", "spidev0.1"); other names are skipped.
std::vector<int> I2CBusesIn(const std::vector<std::string>& devNames);
std::vector<SPIPortID> SPIPortsIn(const std::vector<std::string>& devNames);

}  // namespace hardware
