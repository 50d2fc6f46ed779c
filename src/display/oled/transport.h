// How command and data bytes reach a monochrome OLED controller, on either
// bus: the one transport of the OLED drivers, the OLED panel bus and the
// bench tools' panel layer. It frames the bytes; the connection (an I2C
// device or an SPI connection) belongs to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "hardware/hardware.h"

namespace oled {

// The I2C control byte in front of a block: command bytes follow, or display
// data.
inline constexpr uint8_t kI2CCommand = 0x00;
inline constexpr uint8_t kI2CData = 0x40;

// What an SPI panel needs around each transfer.
struct SPIOptions {
  hardware::PinOutPtr DC;  // low: command bytes, high: display data
  // Driven by the driver around each transfer (high, wait, low, transfer,
  // high); null: the port selects the panel by itself.
  hardware::PinOutPtr CS;
  std::chrono::nanoseconds Wait{0};  // before each transfer, chip select raised
};

class Transport {
 public:
  // I2C: each block is one write transaction led by the control byte 0x00
  // (commands) or 0x40 (display data).
  static Transport I2C() { return Transport(false, {}); }
  // SPI: the data/command line set, then the bytes as one transfer.
  static Transport SPI(SPIOptions o) { return Transport(true, std::move(o)); }

  // Sends lead and then bytes as one block of commands or display data.
  base::Status Send(hardware::Conn& conn, std::span<const uint8_t> lead, std::span<const uint8_t> bytes,
                    bool isCommand);
  base::Status Send(hardware::Conn& conn, std::span<const uint8_t> bytes, bool isCommand) {
    return Send(conn, {}, bytes, isCommand);
  }

  bool IsSPI() const { return spi_; }
  const SPIOptions& Options() const { return opts_; }

 private:
  Transport(bool spi, SPIOptions o) : spi_(spi), opts_(std::move(o)) {}

  bool spi_;
  SPIOptions opts_;
  std::vector<uint8_t> frame_;  // one outgoing block, reused
};

}  // namespace oled
