// libevdev, loaded when the first input device is opened: a configuration
// without an input block (and the simulator, whose knob is its own) never
// maps it. The types and constants are the header's; the calls go through
// this table, each entry of the header's own type.
#pragma once

#include <libevdev/libevdev.h>

#include "base/error.h"
#include "base/library.h"

namespace input {

#define SONDRIL_EVDEV_FUNCTIONS(X) \
  X(libevdev_new_from_fd)          \
  X(libevdev_free)                 \
  X(libevdev_set_clock_id)         \
  X(libevdev_grab)                 \
  X(libevdev_next_event)           \
  X(libevdev_has_event_type)       \
  X(libevdev_has_event_code)

SONDRIL_LIBRARY_TABLE(Evdev, SONDRIL_EVDEV_FUNCTIONS);

// The table, loaded at the first call and kept to the end; or why there is
// none ("input devices not available: libevdev.so.2: ...").
const base::Result<Evdev>& LoadEvdev();

// The table where a device is already open (so it loaded).
const Evdev& Libevdev();

}  // namespace input
