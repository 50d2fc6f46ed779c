// What the OLED controller models share: command bytes whose parameters
// follow them as command bytes (D/C# low), data bytes for the display memory,
// and a reset line. Internal to the models.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/controller.h"

namespace sim {

// Advances the address pointers after one write through a window of columns
// c0 to c1 and rows r0 to r1 of a memory of `cols` x `rows` addresses:
// columns first, or rows first when `vertical`; after the window's last
// address they return to its start.
inline void StepWindow(int& col, int& row, int c0, int c1, int r0, int r1, int cols, int rows, bool vertical) {
  if (vertical) {
    if (row == r1) {
      row = r0;
      col = col == c1 ? c0 : (col + 1) % cols;
    } else {
      row = (row + 1) % rows;
    }
  } else if (col == c1) {
    col = c0;
    row = row == r1 ? r0 : (row + 1) % rows;
  } else {
    col = (col + 1) % cols;
  }
}

class CommandParser {
 public:
  // `counts` gives the parameter count of every command byte (at most 8).
  explicit CommandParser(const std::array<uint8_t, 256>& counts) : counts_(counts) {}

  // Takes one command byte; calls execute(command, parameters) once a
  // command has all its parameters.
  template <class F>
  void Take(uint8_t b, F&& execute) {
    if (pending_ > 0) {
      args_[size_t(got_++)] = b;
      if (got_ == pending_) {
        pending_ = 0;
        execute(cmd_, args_.data());
      }
      return;
    }
    cmd_ = b;
    pending_ = counts_[b];
    got_ = 0;
    if (pending_ == 0) execute(b, args_.data());
  }

  // Forgets a command waiting for parameters.
  void Clear() { pending_ = 0; }

 private:
  const std::array<uint8_t, 256>& counts_;
  uint8_t cmd_ = 0;
  int pending_ = 0, got_ = 0;
  std::array<uint8_t, 8> args_{};
};

// An OLED controller: command bytes go through a parser to execute, data
// bytes to writeData. While the reset line is low it takes nothing and does
// not acknowledge on I2C; going low restores the power-on registers.
class OledController : public Controller {
 public:
  explicit OledController(const std::array<uint8_t, 256>& params) : parser_(params) {}

  void Write(std::span<const uint8_t> bytes, bool data) override {
    if (inReset_) return;
    if (data) {
      writeData(bytes);
      return;
    }
    for (uint8_t b : bytes) parser_.Take(b, [this](uint8_t c, const uint8_t* a) { execute(c, a); });
  }

  bool I2CWrite(std::span<const uint8_t> bytes) override {
    if (inReset_) return false;
    return Controller::I2CWrite(bytes);
  }

  void SetReset(bool high) override {
    if (!high) {
      powerOn();
      parser_.Clear();
    }
    inReset_ = !high;
  }

 protected:
  virtual void writeData(std::span<const uint8_t> bytes) = 0;
  // A command with all its parameters.
  virtual void execute(uint8_t command, const uint8_t* params) = 0;
  // Restores the power-on register values.
  virtual void powerOn() = 0;

 private:
  CommandParser parser_;
  bool inReset_ = false;
};

}  // namespace sim
