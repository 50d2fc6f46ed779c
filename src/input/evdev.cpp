/*
 * Loads the libevdev table once, on first use, and keeps the result; Libevdev panics with the load
 * error when loading failed.
 */
#include "input/evdev.h"

#include "base/library.h"
#include "base/panic.h"

namespace input {

const base::Result<Evdev>& LoadEvdev() {
  static const base::Result<Evdev> loaded = base::LoadLibraryTable<Evdev>("libevdev.so.2", "input devices");
  return loaded;
}

const Evdev& Libevdev() {
  const auto& lib = LoadEvdev();
  if (!lib) base::Panic("input: a device used where " + lib.error().Message());
  return *lib;
}

}  // namespace input
