// An emulated board: I2C buses, SPI ports, GPIO lines and a virtual clock
// served as the hardware backend, whose traffic goes to a far end that stands
// in for the chips on the other side of the wires.
//
// The board plays the host's side as Linux does: it resolves bus and port
// names, refuses what i2c-dev and spidev refuse (with the kernel's words),
// keeps which buses and ports are open and which level each line was driven
// to, adds up the waits, and writes every event in the forms of
// hardware/events.h to the far end's log. What a device sees goes to the far
// end: hardware::fake::Board's transcript recorder, sim::Board's controller
// models, or Faults (below) wrapped around either.
//
// An operation the far end fails is logged with " (failed)" and changes
// nothing on the board. A bus or port that goes away unclosed (a port with
// its last connection) closes its device, as on Linux, and logs that close;
// the far end is not asked, so that close cannot fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "hardware/hardware.h"
#include "hardware/names.h"

namespace hardware::emulated {

// What the devices on the far side of the board see, one call per operation
// the board lets through. Every call but Pass may fail; the board then logs
// the operation as failed.
class FarEnd {
 public:
  virtual ~FarEnd() = default;

  // Host start-up.
  virtual base::Status Init() { return {}; }

  // Opening and closing bus `bus`, whose device file exists.
  virtual base::Status OpenI2C(int /*bus*/) { return {}; }
  virtual base::Status CloseI2C(int /*bus*/) { return {}; }
  // One transaction to `addr`: a write message of `w` and, when `r` is not
  // empty, a read message that fills `r`.
  virtual base::Status I2C(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) = 0;

  virtual base::Status OpenSPI(SPIPortID /*port*/) { return {}; }
  // Settings that spidev takes: mode 0 to 3, 1 to 32 bits per word.
  virtual base::Status Connect(SPIPortID /*port*/, Frequency /*f*/, SPIMode /*mode*/, int /*bits*/) { return {}; }
  virtual base::Status CloseSPI(SPIPortID /*port*/) { return {}; }
  // One transfer of `bits`-bit words; words over 8 bits travel as 16-bit
  // units in native order (two bytes for a 9-bit word). Full duplex when `r`
  // is not empty (then as long as `w`, and perhaps the same memory).
  virtual base::Status SPI(SPIPortID port, int bits, std::span<const uint8_t> w, std::span<uint8_t> r) = 0;

  // Line `pin` driven to `l`.
  virtual base::Status Drive(const std::string& pin, Level l) = 0;
  // The level line `pin` reads; `driven` is the level it was last driven to.
  virtual base::Result<Level> Sense(const std::string& pin, std::optional<Level> driven) = 0;

  // Time passing on the board's clock (`d` > 0).
  virtual void Pass(std::chrono::nanoseconds /*d*/) {}

  // The event log. The board makes an event's text only while Logging().
  virtual bool Logging() const = 0;
  virtual void Log(std::string event) = 0;
};

using FarEndPtr = std::shared_ptr<FarEnd>;

// Faults injected between a board and its far end, as leveldb's EnvWrapper
// wraps an Env: a far end that wraps another, forwards every operation to it
// and fails the ones it was told to, which then never reach the wrapped one.
//
//   auto faults = std::make_shared<Faults>(recorder);
//   hardware::emulated::Board board(faults);
//   faults->FailAt(3);                     // the third operation from now fails
//
// The operations counted are what reaches the far end: opens, connects,
// closes, transfers, and pins driven or read. Waits and start-up do not
// count, nor what the board refuses before the far end sees it (a closed bus,
// a missing device, settings spidev refuses).
class Faults : public FarEnd {
 public:
  explicit Faults(FarEndPtr target) : target_(std::move(target)) {}

  // The n-th operation from now (1: the next one) fails with `err`. Several
  // failures may be pending at once.
  void FailAt(int n, base::Error err = InjectedError());
  // Every later operation on the pin fails with `err`.
  void FailPin(const std::string& name, base::Error err = InjectedError());
  // Makes Init fail with `err`.
  void FailInit(base::Error err);

  // The error injected failures carry by default: "injected failure".
  static base::Error InjectedError();

  base::Status Init() override;
  base::Status OpenI2C(int bus) override { return Fails() ? base::Fail(*failure_) : target_->OpenI2C(bus); }
  base::Status CloseI2C(int bus) override { return Fails() ? base::Fail(*failure_) : target_->CloseI2C(bus); }
  base::Status I2C(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    return Fails() ? base::Fail(*failure_) : target_->I2C(bus, addr, w, r);
  }
  base::Status OpenSPI(SPIPortID port) override { return Fails() ? base::Fail(*failure_) : target_->OpenSPI(port); }
  base::Status Connect(SPIPortID port, Frequency f, SPIMode mode, int bits) override {
    return Fails() ? base::Fail(*failure_) : target_->Connect(port, f, mode, bits);
  }
  base::Status CloseSPI(SPIPortID port) override { return Fails() ? base::Fail(*failure_) : target_->CloseSPI(port); }
  base::Status SPI(SPIPortID port, int bits, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    return Fails() ? base::Fail(*failure_) : target_->SPI(port, bits, w, r);
  }
  base::Status Drive(const std::string& pin, Level l) override {
    return Fails(&pin) ? base::Fail(*failure_) : target_->Drive(pin, l);
  }
  base::Result<Level> Sense(const std::string& pin, std::optional<Level> driven) override {
    return Fails(&pin) ? base::Fail(*failure_) : target_->Sense(pin, driven);
  }
  void Pass(std::chrono::nanoseconds d) override { target_->Pass(d); }
  bool Logging() const override { return target_->Logging(); }
  void Log(std::string event) override { target_->Log(std::move(event)); }

 private:
  // Counts one operation (on line `pin` when it is one): whether it is to
  // fail, with failure_ its error then.
  bool Fails(const std::string* pin = nullptr);

  FarEndPtr target_;
  int64_t ops_ = 0;
  std::map<int64_t, base::Error> failAt_;  // operation number -> its error
  std::map<std::string, base::Error> failingPins_;
  std::optional<base::Error> initError_;
  std::optional<base::Error> failure_;
};

struct State;

// The board. Constructing one installs it as the process-wide backend;
// destroying it puts the previous backend back. Buses, ports and pins it
// handed out stay safe to use (and keep reaching the far end) after that.
class Board {
 public:
  explicit Board(FarEndPtr far);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // What the machine offers. I2C and SPI names resolve as on Linux ("",
  // "i2c1", "/dev/spidev0.0", ...: "" is the lowest present); pins are found
  // by exactly these names.
  void AddI2CBus(int number);
  void AddSPIPort(SPIPortID id);
  void AddPin(const std::string& name);

  // Virtual time: the sum of all waits.
  std::chrono::nanoseconds Now() const;
  // The level a pin was last driven to.
  std::optional<Level> LevelOf(const std::string& name) const;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Backend> previous_;
};

}  // namespace hardware::emulated
