// The byte transport between a monochrome OLED controller driver and its
// panel: an I2C bus, or a 4-wire SPI port with data/command, chip-select and
// reset lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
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
  // Sends `lead` and then `data`, in one transfer, as controller commands
  // (true) or display data (false).
  virtual base::Status Tx(std::span<const uint8_t> lead, std::span<const uint8_t> data, bool isCommand) = 0;
  base::Status Tx(std::span<const uint8_t> data, bool isCommand) { return Tx({}, data, isCommand); }
  // An SPI port without a data/command line (3-wire, 9-bit words).
  virtual bool ThreeWire() const { return false; }
};

using BusPtr = std::unique_ptr<Bus>;

// A panel on an I2C bus: each block is one write transaction led by the
// control byte 0x00 (commands) or 0x40 (display data).
class I2C : public Bus {
 public:
  I2C(const hardware::I2CBusPtr& opened, uint16_t addr) : bus(opened), conn(opened, addr) {}
  base::Status Halt() override;
  std::string String() const override;
  base::Status Tx(std::span<const uint8_t> lead, std::span<const uint8_t> data, bool isCommand) override;
  using Bus::Tx;

  hardware::I2CBusPtr bus;
  hardware::I2CDev conn;

 private:
  Transport transport_ = Transport::I2C();
};

// The wait before each transfer, chip select raised, of the SPI panels on
// this bus that ask for none of their own (the SSD1322's, the SH1107's).
inline constexpr std::chrono::nanoseconds kSPIWait = std::chrono::milliseconds(1);

// A panel on an SPI port. Chip select, when the panel has a line of its own,
// is driven through it around every transfer, whatever the port does by
// itself, after a wait with the line raised. Without a data/command line the
// port runs 3-wire, 9-bit words with D/C# as their first bit, which this
// driver does not send: ThreeWire tells.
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
  base::Status Tx(std::span<const uint8_t> lead, std::span<const uint8_t> data, bool isCommand) override;
  using Bus::Tx;
  bool ThreeWire() const override { return !DC; }

  hardware::PinOutPtr Reset;  // low = controller held in reset; null when the panel has none
  hardware::PinOutPtr DC;     // low = command bytes, high = display data; null: 3-wire
  hardware::PinOutPtr CS;     // low = panel selected; null: the port selects
  hardware::SPIPortPtr port;
  hardware::SPIConnPtr conn;

 private:
  Transport transport_;
};

// Whether a display block's line is read, and whether it must be there.
enum class Line : uint8_t {
  Unread,    // not read: the attribute is ignored
  Optional,  // read when named
  Required,  // must be named
};

// The RES# pulse that brings the controller out of reset, before the set-up.
enum class ResetPulse : uint8_t {
  // CS# and D/C# low, RES# low, high, 1 ms, low, 10 ms, high (the SH1106's,
  // SH1107's and SSD1322's panels).
  LowHighLow,
  // RES# low 10 us, then high and 10 us more before the first command: the
  // SSD1306's power-up sequence asks for 3 us each.
  Low,
};

// How a controller's panels are wired and brought up: which lines a display
// block must, may or need not name, the reset pulse, the SPI clock and the
// wait before each SPI transfer. The defaults are those of the page-addressed
// panels (SH1106, SH1107) and the SSD1322.
struct Wiring {
  Line DC = Line::Required;        // on SPI; absent: 3-wire, 9-bit words
  Line Reset = Line::Required;     // on SPI
  Line CS = Line::Required;        // on SPI; unread: the port selects the panel
  Line ResetOnI2C = Line::Unread;  // the modules that keep RES# on their I2C header
  ResetPulse Pulse = ResetPulse::LowHighLow;
  std::chrono::nanoseconds Wait = kSPIWait;  // on SPI, before each transfer
  hardware::Frequency Frequency = hardware::Frequency::KiloHertz(800);
  bool FixedFrequency = false;  // true: the block's `frequency` is not read
  // The fields of the debug and warning entries the I2C path logs as it
  // opens the bus; empty: it logs nothing.
  base::log::Fields Log;
};

// Opens the bus a display block asks for: I2C when `bus` is empty or starts
// with "i2c", SPI on `port` otherwise. Every line is looked up, and every
// value checked, before the bus or port is touched; the reset line, when
// there is one, is pulsed before the bus is returned.
base::Result<BusPtr> Open(const config::Display& cfg, const Wiring& w);
base::Result<BusPtr> OpenI2C(const config::Display& cfg, const Wiring& w);
base::Result<BusPtr> OpenSPI(const config::Display& cfg, const Wiring& w);

// The bus of the page-addressed panels: Open with the default wiring and the
// row's SPI wait.
inline base::Result<BusPtr> NewBus(const config::Display& cfg, std::chrono::nanoseconds spiWait = kSPIWait) {
  Wiring w;
  w.Wait = spiWait;
  return Open(cfg, w);
}

}  // namespace oled
