/*
 * Wraps pin lookup by name so that a missing pin becomes a PinNotFound error. These errors compare
 * by name, which lets IsNotFound recognise the one with the empty name.
 */
#include "hardware/pin.h"

#include "base/text.h"

namespace hardware {

std::string PinNotFound::Message() const { return "invalid pin " + base::Quote(Name); }

bool PinNotFound::Equals(const base::ErrorValue& other) const {
  // An error of any other type is never equal to this one.
  auto* o = dynamic_cast<const PinNotFound*>(&other);
  return o != nullptr && o->Name == Name;
}

base::Error MakePinNotFound(std::string name) { return base::Error::Make<PinNotFound>(std::move(name)); }

base::Result<PinPtr> LookupPin(std::string_view name) {
  PinPtr pin = PinByName(name);
  if (!IsValidPin(pin)) return base::Fail(MakePinNotFound(std::string(name)));
  return pin;
}

base::Result<PinOutPtr> LookupPinOut(std::string_view name) {
  auto pin = LookupPin(name);
  if (!pin) return base::Fail(pin.error());
  return PinOutPtr(*pin);
}

bool IsNotFound(const base::Error& err) {
  // Built once. base::Is checks err against this empty-name value, which matches through Equals.
  static const base::Error unconfigured = MakePinNotFound("");
  return base::Is(err, unconfigured);
}

// InvalidPin() counts as no pin, just as null does.
bool IsValidPin(const PinPtr& pin) { return pin != nullptr && pin != InvalidPin(); }

bool IsValidPinOut(const PinOutPtr& pin) { return pin != nullptr && pin != PinOutPtr(InvalidPin()); }

}  // namespace hardware
