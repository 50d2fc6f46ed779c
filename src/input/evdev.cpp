#include "input/evdev.h"

#include "base/library.h"
#include "base/panic.h"

namespace input {

namespace {

constexpr const char* kLibrary = "libevdev.so.2";
constexpr const char* kWhat = "input devices";

}  // namespace

const base::Result<Evdev>& LoadEvdev() {
  static const base::Result<Evdev> loaded = []() -> base::Result<Evdev> {
    auto lib = base::OpenLibrary(kLibrary, kWhat);
    if (!lib) return base::Fail(lib.error());
    Evdev t;
    bool bound = true;
#define SONDRIL_EVDEV_BIND(name) bound = base::BindSymbol(*lib, t.name, #name) && bound;
    SONDRIL_EVDEV_FUNCTIONS(SONDRIL_EVDEV_BIND)
#undef SONDRIL_EVDEV_BIND
    if (!bound) return base::Fail(base::LibraryLacks(kWhat, kLibrary));
    return t;
  }();
  return loaded;
}

const Evdev& Libevdev() {
  const auto& lib = LoadEvdev();
  if (!lib) base::Panic("input: a device used where " + lib.error().Message());
  return *lib;
}

}  // namespace input
