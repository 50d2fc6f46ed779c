// Reading one device's pending events the way libevdev asks for: normal
// reads until there are none; after a SYN_DROPPED (the kernel's buffer
// overflowed) the resynchronisation events until libevdev has none left,
// then normal reads again.
#pragma once

#include <functional>

#include <linux/input.h>

#include "input/decoder.h"

struct libevdev;

namespace input {

// Whether the kernel's console keyboard handler would take the device's keys
// (it binds any device with a key code below BTN_MISC or from KEY_OK up), so
// that the device must be grabbed for its presses not to type into a
// console.
bool ConsoleWouldTake(const libevdev* dev);

// libevdev_next_event for one device: flags in, a status or -errno out.
using NextEvent = std::function<int(unsigned flags, input_event& ev)>;

// Feeds every pending event to `decoder`, with the event's own time when
// `monotonic` (stamps from the steady clock; one ahead of `now` counts as
// now), else `now`. Returns 0 when the device has nothing more to read, or
// the read's -errno when the device failed (-ENODEV: it is gone).
int ReadPending(const NextEvent& next, bool monotonic, Clock::time_point now, Decoder& decoder,
                const Decoder::Sink& sink);

}  // namespace input
