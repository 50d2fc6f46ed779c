// Stand-in for the display registry while it is not on this branch: the
// declarations of display/display.h over a plain map. Built only when there is
// no real `display` library.
#include <map>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/text.h"
#include "display/display.h"

namespace display {

namespace {
std::map<std::string, Factory>& drivers() {
  static std::map<std::string, Factory> m;
  return m;
}
std::map<std::string, DisplayPtr>& instances() {
  static std::map<std::string, DisplayPtr> m;
  return m;
}
}  // namespace

std::string NotFound::Message() const { return fmt::format("display {} is not available", base::Quote(Name)); }
bool NotFound::Equals(const base::ErrorValue& other) const {
  auto* o = dynamic_cast<const NotFound*>(&other);
  return o != nullptr && o->Name == Name;
}
base::Error MakeNotFound(std::string name) { return base::Error::Make<NotFound>(std::move(name)); }

void Register(const std::string& driver, Factory f) {
  if (!drivers().emplace(driver, std::move(f)).second) {
    base::Panic(fmt::format("display driver {} already registered", base::Quote(driver)));
  }
}

base::Result<DisplayPtr> New(const config::Display& cfg) {
  auto it = drivers().find(cfg.Type);
  if (it == drivers().end()) return base::Fail(MakeNotFound(cfg.Type));
  auto d = it->second(cfg);
  if (!d) return d;
  instances()[cfg.Name] = *d;
  return d;
}

base::Result<DisplayPtr> Lookup(const std::string& name) {
  auto it = instances().find(name);
  if (it == instances().end()) return base::Fail(MakeNotFound(name));
  return it->second;
}

}  // namespace display
