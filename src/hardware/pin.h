// Pin lookups that report a missing pin as an error of its own kind.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "hardware/hardware.h"

namespace hardware {

// "invalid pin %q": the lookup of `Name` found no pin. Two are equal when their
// names are; the one with the empty name stands for a pin that was not
// configured at all (see IsNotFound).
class PinNotFound : public base::ErrorValue {
 public:
  explicit PinNotFound(std::string name) : Name(std::move(name)) {}
  std::string Message() const override;
  std::string TypeName() const override { return "hardware.PinNotFound"; }
  bool Equals(const base::ErrorValue& other) const override;

  std::string Name;
};

base::Error MakePinNotFound(std::string name);

// The pin registered under `name`; PinNotFound when there is none or it is the
// invalid pin.
base::Result<PinPtr> LookupPin(std::string_view name);

// LookupPin, with the pin handed back as an output pin.
base::Result<PinOutPtr> LookupPinOut(std::string_view name);

// True when `err`, or an error it wraps, is PinNotFound for the empty name:
// the lookup was of a pin that was left unconfigured.
bool IsNotFound(const base::Error& err);

// True when there is a pin and it is not the invalid pin.
bool IsValidPin(const PinPtr& pin);
bool IsValidPinOut(const PinOutPtr& pin);

}  // namespace hardware
