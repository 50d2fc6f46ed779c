// A fake machine for tests: I2C buses, SPI ports and GPIO pins that record
// every operation in one ordered transcript, and a virtual clock.
//
//   hardware::fake::Board board;           // installed as the backend until destroyed
//   board.AddI2CBus(1).AddPin("GPIO25");
//   ... code under test ...
//   EXPECT_EQ(board.Take(), (hardware::fake::Transcript{
//       "open i2c 1",
//       "i2c 1 0x3c write 00 ae d5 80",
//       "gpio GPIO25 low",
//       "wait 1ms",
//   }));
//
// Event forms:
//   open i2c 1 | close i2c 1 | i2c 1 0x3c write 00 ae [read 12 34]
//   open spi 0.0 | connect spi 0.0 800kHz mode0 8bit | close spi 0.0
//   spi 0.0 write 01 02 [read 12 34]
//   gpio GPIO25 low | gpio GPIO25 high | gpio GPIO25 read high
//   wait 1ms | wait 100ns | wait 1.5ms
// An operation that failed carries " (failed)" at the end and changed nothing.
// A bus or port that goes away unclosed (a port with its last connection)
// closes its device, as on Linux, and records "close i2c 1" or
// "close spi 0.0" then; that close is not an operation and cannot be made to
// fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hardware/emulated/board.h"
#include "hardware/events.h"
#include "hardware/hardware.h"

namespace hardware::fake {

// A list of events that compares with a literal list and prints one event per
// line (GoogleTest finds PrintTo).
class Transcript {
 public:
  Transcript() = default;
  Transcript(std::initializer_list<std::string> events) : events_(events) {}
  explicit Transcript(std::vector<std::string> events) : events_(std::move(events)) {}

  const std::vector<std::string>& Events() const { return events_; }
  size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const std::string& operator[](size_t i) const { return events_[i]; }
  void push_back(std::string e) { events_.push_back(std::move(e)); }
  bool operator==(const Transcript&) const = default;

  friend std::ostream& operator<<(std::ostream& os, const Transcript& t);
  friend void PrintTo(const Transcript& t, std::ostream* os);

 private:
  std::vector<std::string> events_;
};

// The event texts are shared with the simulated board (hardware/events.h).
using events::DurationText;
inline std::string HexBytes(const std::vector<uint8_t>& b) { return events::HexBytes(b); }

struct Recorder;

// The fake machine: an emulated board (hardware/emulated/board.h) whose far
// end records, behind a Faults wrapper. Constructing a Board installs it as
// the process-wide backend; destroying it puts the previous backend back.
// Buses, ports and pins it handed out stay safe to use (and keep recording)
// after that.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // What the machine offers. I2C and SPI names resolve as on Linux ("",
  // "i2c1", "/dev/spidev0.0", ...); pins are found by exactly these names.
  Board& AddI2CBus(int number);
  Board& AddSPIPort(int bus, int cs);
  Board& AddPin(std::string name);

  // The n-th operation from now (1: the next one) fails with `err`; waits do
  // not count. Several failures may be pending at once. Opens, connects, closes, transfers and pin operations count.
  void FailAt(int n, base::Error err = InjectedError());
  // Every later operation on the pin fails with `err`.
  void FailPin(const std::string& name, base::Error err = InjectedError());
  // Makes Init fail with `err`.
  void FailInit(base::Error err);
  // Bytes answered to reads (SPI full duplex, I2C reads and pin reads take
  // from the front; a pin read takes one byte, non-zero being high). Without
  // answers reads give zeros and pins their driven level.
  void QueueRead(std::vector<uint8_t> bytes);

  // The events so far; Take also clears them.
  const Transcript& Events() const;
  Transcript Take();

  // Virtual time: the sum of all waits.
  std::chrono::nanoseconds Now() const;
  // The level a pin was last driven to.
  std::optional<Level> LevelOf(const std::string& name) const;

  // The error injected failures carry by default: "injected failure".
  static base::Error InjectedError() { return emulated::Faults::InjectedError(); }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<emulated::Faults> faults_;
  emulated::Board board_;
};

}  // namespace hardware::fake
