/*
 * Routes the free hardware functions to one process-wide backend kept in a function-local static.
 * The Linux backend is created on first use when none is installed. SetBackend swaps that slot,
 * and the invalid pin is answered here without asking any backend.
 */
#include "hardware/hardware.h"

#include "base/text.h"
#include "hardware/linux/backend.h"

namespace hardware {
namespace {

// A function-local static, so the slot is created on its first call rather than during static
// initialization.
std::shared_ptr<Backend>& Installed() {
  static std::shared_ptr<Backend> backend;
  return backend;
}

class InvalidPinImpl : public Pin {
 public:
  base::Status Out(Level) override { return base::Fail(base::New("gpio: invalid pin")); }
  base::Result<Level> Read() override { return base::Fail(base::New("gpio: invalid pin")); }
  std::string Name() const override { return "INVALID"; }
  std::string String() const override { return "INVALID"; }
};

}  // namespace

Backend& CurrentBackend() {
  auto& b = Installed();
  // Lazy: the Linux backend is built only when the slot is empty at a call, which also happens
  // again after SetBackend(nullptr).
  if (!b) b = linux::NewBackend();
  return *b;
}

std::shared_ptr<Backend> SetBackend(std::shared_ptr<Backend> b) {
  // The old backend is moved out before the new one goes in, so the caller gets ownership of it
  // and can reinstall it later.
  auto previous = std::move(Installed());
  Installed() = std::move(b);
  return previous;
}

base::Status Init() { return CurrentBackend().Init(); }

base::Result<I2CBusPtr> OpenI2C(std::string_view name) { return CurrentBackend().OpenI2C(name); }

base::Result<SPIPortPtr> OpenSPI(std::string_view name) { return CurrentBackend().OpenSPI(name); }

const PinPtr& InvalidPin() {
  static const PinPtr pin = std::make_shared<InvalidPinImpl>();
  return pin;
}

PinPtr PinByName(std::string_view name) {
  // Checked before the backend is touched, so "INVALID" resolves without creating or asking any
  // backend.
  if (name == InvalidPin()->Name()) return InvalidPin();
  return CurrentBackend().PinByName(name);
}

void Sleep(std::chrono::nanoseconds d) { CurrentBackend().GetClock().Sleep(d); }

std::string I2CDev::String() const { return bus_->String() + "(" + base::Hex(addr_) + ")"; }

}  // namespace hardware
