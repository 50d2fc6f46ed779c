/*
 * Makes the chosen operations fail before they reach the wrapped far end. Every forwarding method
 * asks Next first, which numbers the operation and names the error it gets; only an operation with
 * no error is passed on. Init, Pass and logging are not numbered.
 */
#include "hardware/emulated/faults.h"

namespace hardware::emulated {

// The key is ops_ + n: with ops_ at 5, FailAt(3) fails operation 8, and a repeat for 8 replaces
// its error.
void Faults::FailAt(int n, base::Error err) { failAt_.insert_or_assign(ops_ + n, std::move(err)); }

void Faults::FailPin(const std::string& name, base::Error err) { failingPins_.insert_or_assign(name, std::move(err)); }

void Faults::FailInit(base::Error err) { initError_ = std::move(err); }

base::Error Faults::InjectedError() {
  static const base::Error err = base::New("injected failure");
  return err;
}

std::optional<base::Error> Faults::Next(const std::string* pin) {
  // Numbering starts at 1, since ops_ begins at 0.
  ++ops_;
  std::optional<base::Error> err;
  if (pin) {
    if (auto it = failingPins_.find(*pin); it != failingPins_.end()) err = it->second;
  }
  // A one-shot failure outranks the pin's lasting error and is erased once used.
  if (auto it = failAt_.find(ops_); it != failAt_.end()) {
    err = it->second;
    failAt_.erase(it);
  }
  return err;
}

base::Status Faults::Init() {
  // An injected Init failure keeps the wrapped Init from running and does not advance ops_.
  if (initError_) return base::Fail(*initError_);
  return target_->Init();
}

base::Status Faults::OpenI2C(int bus) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->OpenI2C(bus);
}

base::Status Faults::CloseI2C(int bus) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->CloseI2C(bus);
}

base::Status Faults::I2C(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->I2C(bus, addr, w, r);
}

base::Status Faults::OpenSPI(SPIPortID port) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->OpenSPI(port);
}

base::Status Faults::Connect(SPIPortID port, Frequency f, SPIMode mode, int bits) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->Connect(port, f, mode, bits);
}

base::Status Faults::CloseSPI(SPIPortID port) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->CloseSPI(port);
}

base::Status Faults::SPI(SPIPortID port, int bits, std::span<const uint8_t> w, std::span<uint8_t> r) {
  if (auto err = Next()) return base::Fail(*err);
  return target_->SPI(port, bits, w, r);
}

base::Status Faults::Drive(const std::string& pin, Level l) {
  if (auto err = Next(&pin)) return base::Fail(*err);
  return target_->Drive(pin, l);
}

base::Result<Level> Faults::Sense(const std::string& pin, std::optional<Level> driven) {
  if (auto err = Next(&pin)) return base::Fail(*err);
  return target_->Sense(pin, driven);
}

}  // namespace hardware::emulated
