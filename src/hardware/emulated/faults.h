// Faults injected between an emulated board and its far end: a far end that
// wraps another, forwards every operation to it and fails the ones it was
// told to, which then never reach the wrapped one.
//
//   auto faults = std::make_shared<Faults>(recorder);
//   hardware::emulated::Board board(faults);
//   faults->FailAt(3);                     // the third operation from now fails
//
// The operations counted are what reaches the far end: opens, connects,
// closes, transfers, and pins driven or read. Waits and start-up do not
// count, nor what the board refuses before the far end sees it (a closed bus,
// a missing device, settings spidev refuses).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hardware/emulated/board.h"

namespace hardware::emulated {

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
  base::Status OpenI2C(int bus) override;
  base::Status CloseI2C(int bus) override;
  base::Status I2C(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override;
  base::Status OpenSPI(SPIPortID port) override;
  base::Status Connect(SPIPortID port, Frequency f, SPIMode mode, int bits) override;
  base::Status CloseSPI(SPIPortID port) override;
  base::Status SPI(SPIPortID port, int bits, std::span<const uint8_t> w, std::span<uint8_t> r) override;
  base::Status Drive(const std::string& pin, Level l) override;
  base::Result<Level> Sense(const std::string& pin, std::optional<Level> driven) override;
  void Pass(std::chrono::nanoseconds d) override { target_->Pass(d); }
  bool Logging() const override { return target_->Logging(); }
  void Log(std::string event) override { target_->Log(std::move(event)); }

 private:
  // Counts one operation (on line `pin` when it is one): its injected error,
  // or nothing when it goes through.
  std::optional<base::Error> Next(const std::string* pin = nullptr);

  FarEndPtr target_;
  int64_t ops_ = 0;
  std::map<int64_t, base::Error> failAt_;  // operation number -> its error
  std::map<std::string, base::Error> failingPins_;
  std::optional<base::Error> initError_;
};

}  // namespace hardware::emulated
