// Hardware access for panel drivers: I2C buses, SPI ports, GPIO pins and the
// clock that every wait goes through.
//
// All of it is served by one process-wide backend: the Linux one (i2c-dev,
// spidev, GPIO character devices) unless a test installs the fake one
// (hardware/fake/fake.h), which records every operation instead.
//
// Typical use by a driver:
//
//   auto bus = hardware::OpenI2C(cfg.Bus);            // "" = lowest bus present
//   hardware::I2CDev dev{*bus, 0x3c};
//   dev.Tx(bytes, {});                                // one write transaction
//
//   auto port = hardware::OpenSPI(cfg.Port);
//   auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(4), hardware::SPIMode::Mode0, 8);
//   (*conn)->Tx(bytes, {});                           // write only
//
//   auto dc = hardware::LookupPinOut("GPIO24");       // hardware/pin.h
//   (*dc)->Out(hardware::Level::High);
//   hardware::Sleep(std::chrono::milliseconds(1));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hardware/freq.h"

namespace hardware {

// Host start-up: finds the buses, ports and GPIO chips the machine offers.
// Idempotent (later calls return the first result); succeeds on a machine with
// none of them. Opening and lookups start the host themselves when needed.
base::Status Init();

// ---------------------------------------------------------------------------
// Connections

// A byte connection to one device: an I2C device or an SPI connection.
class Conn {
 public:
  virtual ~Conn() = default;
  // One transaction: writes `w` and, when `r` is not empty, reads into `r`.
  // SPI: write only when `r` is empty, full duplex otherwise (then `r` has the
  // size of `w`, and may be the same memory). I2C: a write message, followed by
  // a read message when `r` is not empty.
  virtual base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) = 0;
  // A short text for logs, such as "I2C1(0x3c)" or "SPI0.0(4MHz,mode0,8bit)".
  virtual std::string String() const = 0;
};

// ---------------------------------------------------------------------------
// I2C

// An opened I2C bus. Stays usable until Close.
class I2CBus {
 public:
  virtual ~I2CBus() = default;
  // One transaction with the device at `addr` (7-bit, or 10-bit when above
  // 0x7f): see Conn::Tx.
  virtual base::Status Tx(uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) = 0;
  virtual base::Status Close() = 0;
  // The bus's name: "I2C1".
  virtual std::string String() const = 0;
};

using I2CBusPtr = std::shared_ptr<I2CBus>;

// Opens an I2C bus by name: "" (the lowest-numbered bus present), "1", "i2c1",
// "I2C1", "i2c-1" or "/dev/i2c-1".
base::Result<I2CBusPtr> OpenI2C(std::string_view name);

// A device on a bus: the bus and the device's address.
class I2CDev : public Conn {
 public:
  I2CDev(I2CBusPtr bus, uint16_t addr) : bus_(std::move(bus)), addr_(addr) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override { return bus_->Tx(addr_, w, r); }
  // "I2C1(0x3c)".
  std::string String() const override;
  uint16_t Addr() const { return addr_; }
  const I2CBusPtr& Bus() const { return bus_; }

 private:
  I2CBusPtr bus_;
  uint16_t addr_;
};

// ---------------------------------------------------------------------------
// SPI

// SPI clock polarity and phase: mode 0 idles low and samples on the rising
// edge; modes 1 to 3 as the usual CPOL/CPHA numbering.
enum class SPIMode : uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2, Mode3 = 3 };

// A connection made on an SPI port. Tx: see Conn; transfers longer than the
// platform allows in one go are split, with chip select released in between.
class SPIConn : public Conn {};

using SPIConnPtr = std::shared_ptr<SPIConn>;

// An opened SPI port (one chip select of one controller).
class SPIPort {
 public:
  virtual ~SPIPort() = default;
  // Sets clock frequency, mode and bits per word (8 for bytes, 9 for 3-wire
  // panels; the kernel decides what it supports). Once per port.
  virtual base::Result<SPIConnPtr> Connect(Frequency f, SPIMode mode, int bitsPerWord) = 0;
  virtual base::Status Close() = 0;
  // The port's name: "SPI0.0".
  virtual std::string String() const = 0;
};

using SPIPortPtr = std::shared_ptr<SPIPort>;

// Opens an SPI port by name: "" (the lowest present), "0.0", "SPI0.0",
// "spi0.0" or "/dev/spidev0.0".
base::Result<SPIPortPtr> OpenSPI(std::string_view name);

// ---------------------------------------------------------------------------
// GPIO

enum class Level : bool { Low = false, High = true };

// A pin used as an output.
class PinOut {
 public:
  virtual ~PinOut() = default;
  // Drives the line; the first call claims it as an output.
  virtual base::Status Out(Level l) = 0;
  // The name the pin is known by ("GPIO25").
  virtual std::string Name() const = 0;
  // A text for log fields and String texts: the name.
  virtual std::string String() const = 0;
};

// A general pin: an output that can also be read.
class Pin : public PinOut {
 public:
  // The line's level (the driven level for an output).
  virtual base::Result<Level> Read() = 0;
};

using PinPtr = std::shared_ptr<Pin>;
using PinOutPtr = std::shared_ptr<PinOut>;

// The registry's designated invalid pin: named "INVALID", every operation
// fails. The name "INVALID" looks it up.
const PinPtr& InvalidPin();

// The pin registered under `name`, or nullptr for a name the registry does not
// know. Names are the line names the kernel gives ("GPIO25"), and "GPIO<n>" or
// "<n>" for offset n of the board's main GPIO chip. See hardware/pin.h for the
// lookups that turn a miss into an error.
PinPtr PinByName(std::string_view name);

// ---------------------------------------------------------------------------
// Time

// The clock every wait goes through.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time.
  virtual std::chrono::nanoseconds Now() = 0;
  // Waits for `d`; durations of zero or less return at once.
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
};

// Waits `d` on the backend's clock.
void Sleep(std::chrono::nanoseconds d);

// ---------------------------------------------------------------------------
// Backends

// What a backend serves. The free functions above forward to the installed one.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual base::Status Init() = 0;
  virtual base::Result<I2CBusPtr> OpenI2C(std::string_view name) = 0;
  virtual base::Result<SPIPortPtr> OpenSPI(std::string_view name) = 0;
  // Never the invalid pin; InvalidPin() is handled before the backend is asked.
  virtual PinPtr PinByName(std::string_view name) = 0;
  virtual Clock& GetClock() = 0;
};

// The installed backend; the Linux one unless another was installed.
Backend& CurrentBackend();

// Installs `b` (nullptr: back to the Linux one) and returns the one installed
// before. Tests use hardware::fake::Board, which does this for its lifetime.
std::shared_ptr<Backend> SetBackend(std::shared_ptr<Backend> b);

}  // namespace hardware
