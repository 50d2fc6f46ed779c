// A simulated board: a hardware backend whose I2C buses, SPI ports and GPIO
// lines are wired to controller models (sim/controller.h) instead of chips.
//
//   sim::Board board;                              // installed as the backend until destroyed
//   auto oled = sim::NewSSD1306(128, 64);
//   board.AttachI2C(1, 0x3c, oled);                // bus 1, address 0x3c
//   auto tft = sim::NewST7789(240, 320);
//   board.AttachSPI({0, 0}, tft);
//   board.Wire("GPIO25", sim::Line::DC, tft);
//   board.Wire("GPIO27", sim::Line::Reset, tft);
//   ... drivers run through hardware:: as on a real board ...
//   tft->Glass();                                  // what the panel shows
//
// What the controllers see:
// - I2C: a write transaction to an address goes to the models attached there
//   (Controller::I2CWrite); an address without a model does not acknowledge,
//   and the transaction fails as i2c-dev reports it ("ioctl I2C_RDWR: no such
//   device or address"). A read message is answered by Controller::Read.
// - SPI: a transfer goes to the models on the port that are selected. A model
//   with a chip-select line is selected while that line is low; a model
//   without one, or whose chip-select line no program has driven yet (a pin
//   left in its SPI function, like CE0 on a Raspberry Pi), is selected by the
//   port's own chip select for the transfer. The level of the model's D/C
//   line at the transfer is Write's `data` (a model without a D/C line, or
//   with one never driven, sees it low: commands). Connections of 9 bits per
//   word carry two bytes per word in native order, as spidev takes them, and
//   go to Controller::Write9. A full-duplex transfer is a read
//   (Controller::Read; the bytes written meanwhile reach no model).
// - GPIO: every level driven on a reset or backlight line reaches SetReset or
//   SetBacklight of the models wired to it.
// - Time: waits are virtual; the clock adds them up and passes each to every
//   model's Advance. Nothing sleeps.
//
// Every event goes to the event log, one line each, in the forms of
// hardware/events.h. A bus or port that goes away unclosed (a port with its
// last connection) closes its device, as on Linux, and logs that close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hardware/emulated/board.h"
#include "hardware/hardware.h"
#include "hardware/names.h"
#include "sim/controller.h"

namespace sim {

// The controller inputs a GPIO line can be wired to.
enum class Line : uint8_t { DC, Reset, CS, Backlight };

class Models;

// An emulated board (hardware/emulated/board.h) whose far end is the
// attached models, behind a Faults wrapper.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // What the board offers besides what the attachments bring. I2C and SPI
  // names resolve as on Linux ("" is the lowest); pins are found by exactly
  // the names they were added with.
  Board& AddI2CBus(int number);
  Board& AddSPIPort(hardware::SPIPortID id);
  Board& AddPin(const std::string& name);

  // Attaches `c` at `addr` on I2C bus `bus` (added when missing). Several
  // models at one address all receive the traffic.
  void AttachI2C(int bus, uint16_t addr, ControllerPtr c);
  // Attaches `c` to SPI port `id` (added when missing).
  void AttachSPI(hardware::SPIPortID id, ControllerPtr c);
  // Wires GPIO line `pin` (added when missing) to input `line` of `c`. A line
  // may be wired to several models; a model has at most one line per input
  // (a later one replaces the earlier).
  void Wire(const std::string& pin, Line line, ControllerPtr c);

  // Where events go, one line each without the line end; none by default.
  void SetEventLog(std::function<void(const std::string&)> log);

  // How many inputs have reached `c`: I2C writes, SPI writes and levels on
  // its lines (the passing of time is not one). What a glass shows changes
  // only with them, so a glass is the same as long as this count is.
  uint64_t Inputs(const Controller& c) const;

  // Virtual time: the sum of all waits.
  std::chrono::nanoseconds Now() const;

  // Faults injected on the way to the models (hardware/emulated/board.h):
  // the n-th operation from now (1: the next one) fails with `err`, or every
  // later operation on a pin does. A failed operation reaches no model.
  void FailAt(int n, base::Error err = hardware::emulated::Faults::InjectedError());
  void FailPin(const std::string& name, base::Error err = hardware::emulated::Faults::InjectedError());

 private:
  std::shared_ptr<Models> models_;
  std::shared_ptr<hardware::emulated::Faults> faults_;
  hardware::emulated::Board board_;
};

}  // namespace sim
