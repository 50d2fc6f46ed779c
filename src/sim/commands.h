// Splitting the command bytes of the Solomon-style OLED controllers (whose
// parameters follow their command as command bytes) into commands with their
// parameters. Internal to the models.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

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

}  // namespace sim
