// The byte transport between a monochrome OLED controller driver and its
// panel: an I2C bus, or a 4-wire SPI port with data/command, chip-select and
// reset lines.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/oled/transport.h"
#include "hardware/hardware.h"

namespace oled {

class Bus {
 public:
  virtual ~Bus() = default;
  // Releases the bus or port; nothing is sent to the panel.
  virtual base::Status Halt() = 0;
  // "I²C" or "SPI".
  virtual std::string String() const = 0;
  // Sends `data` as controller commands (true) or display data (false).
  virtual base::Status Tx(std::span<const uint8_t> data, bool isCommand) = 0;
};

using BusPtr = std::unique_ptr<Bus>;

// A panel on an I2C bus: each block is one write transaction led by the
// control byte 0x00 (commands) or 0x40 (display data).
class I2C : public Bus {
 public:
  I2C(const hardware::I2CBusPtr& opened, uint16_t addr) : bus(opened), conn(opened, addr) {}
  base::Status Halt() override;
  std::string String() const override;
  base::Status Tx(std::span<const uint8_t> data, bool isCommand) override;

  hardware::I2CBusPtr bus;
  hardware::I2CDev conn;

 private:
  Transport transport_ = Transport::I2C();
};

// The wait before each transfer, chip select raised, of the SPI panels on
// this bus that ask for none of their own (the SSD1322's, the SH1107's).
inline constexpr std::chrono::nanoseconds kSPIWait = std::chrono::milliseconds(1);

// A panel on an SPI port. Chip select is driven through its own GPIO line
// around every transfer, whatever the port does by itself, after a wait
// (kSPIWait unless told otherwise) with the line raised.
class SPI : public Bus {
 public:
  SPI(hardware::PinOutPtr reset, hardware::PinOutPtr dc, hardware::PinOutPtr cs, hardware::SPIPortPtr port,
      hardware::SPIConnPtr conn, std::chrono::nanoseconds wait = kSPIWait)
      : Reset(std::move(reset)),
        DC(std::move(dc)),
        CS(std::move(cs)),
        port(std::move(port)),
        conn(std::move(conn)),
        transport_(Transport::SPI({DC, CS, wait})) {}
  base::Status Halt() override;
  std::string String() const override;
  base::Status Tx(std::span<const uint8_t> data, bool isCommand) override;

  // Pulses the reset line: low holds the controller in reset.
  base::Status reset();

  hardware::PinOutPtr Reset;  // low = controller held in reset
  hardware::PinOutPtr DC;     // low = command bytes, high = display data
  hardware::PinOutPtr CS;     // low = panel selected
  hardware::SPIPortPtr port;
  hardware::SPIConnPtr conn;

 private:
  Transport transport_;
};

// Builds the transport a display block asks for: I2C when `bus` is empty or
// starts with exactly "i2c", SPI on `port` otherwise, waiting spiWait before
// each transfer. The SPI transport resets the panel before it is returned.
base::Result<BusPtr> NewBus(const config::Display& cfg, std::chrono::nanoseconds spiWait = kSPIWait);

// The two transports, as NewBus builds them.
base::Result<BusPtr> newI2C(const config::Display& cfg);
base::Result<BusPtr> newSPI(const config::Display& cfg, std::chrono::nanoseconds wait = kSPIWait);

}  // namespace oled
