/*
 * Holds the driver and display registries: Register adds a factory under its type name, New runs
 * the factory for cfg.Type and records the display under cfg.Name, and Lookup returns a recorded
 * display. A missing type or name fails with NotFound.
 */
#include "display/registry.h"

#include "base/panic.h"
#include "base/text.h"

namespace display {

SyncMap<Factory>& drivers() {
  // Never destroyed: drivers register from static objects and displays live
  // until the process ends, whatever the order of static destruction.
  static auto* m = new SyncMap<Factory>;
  return *m;
}

SyncMap<DisplayPtr>& instances() {
  static auto* m = new SyncMap<DisplayPtr>;
  return *m;
}

std::string NotFound::Message() const { return "display " + base::Quote(Name) + " is not available"; }

bool NotFound::Equals(const base::ErrorValue& other) const {
  // Two NotFound errors are equal when they name the same display.
  auto* o = dynamic_cast<const NotFound*>(&other);
  return o != nullptr && o->Name == Name;
}

base::Error MakeNotFound(std::string name) { return base::Error::Make<NotFound>(std::move(name)); }

void Register(const std::string& driver, Factory f) {
  // The first factory stays; registering a second one under the same name panics instead of
  // replacing it.
  if (!drivers().SetIfAbsent(driver, std::move(f))) {
    base::Panic("display driver " + base::Quote(driver) + " already registered");
  }
}

base::Result<DisplayPtr> New(const config::Display& cfg) {
  std::optional<Factory> f = drivers().Get(cfg.Type);
  if (!f) return base::Fail(MakeNotFound(cfg.Type));
  base::Result<DisplayPtr> d = (*f)(cfg);
  if (!d) return d;
  // A failed factory records nothing. A later display with the same block name replaces the
  // earlier entry.
  instances().Set(cfg.Name, *d);
  return d;
}

base::Result<DisplayPtr> Lookup(const std::string& name) {
  std::optional<DisplayPtr> d = instances().Get(name);
  if (!d) return base::Fail(MakeNotFound(name));
  return *d;
}

}  // namespace display
