#include "input/reader.h"

#include <algorithm>
#include <cerrno>

#include "input/evdev.h"

namespace input {

bool ConsoleWouldTake(const libevdev* dev) {
  if (!Libevdev().libevdev_has_event_type(dev, EV_KEY)) return false;
  for (unsigned code = KEY_ESC; code < BTN_MISC; ++code) {
    if (Libevdev().libevdev_has_event_code(dev, EV_KEY, code)) return true;
  }
  for (unsigned code = KEY_OK; code <= KEY_MAX; ++code) {
    if (Libevdev().libevdev_has_event_code(dev, EV_KEY, code)) return true;
  }
  return false;
}

int ReadPending(const NextEvent& next, bool monotonic, Clock::time_point now, Decoder& decoder,
                const Decoder::Sink& sink) {
  unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
  input_event ev{};
  for (;;) {
    const int rc = next(flags, ev);
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS || rc == LIBEVDEV_READ_STATUS_SYNC) {
      // The SYN_DROPPED itself comes with the SYNC status; libevdev then
      // hands out the difference between the state it knew and the
      // device's real state (ending in a SYN_REPORT), then -EAGAIN.
      if (rc == LIBEVDEV_READ_STATUS_SYNC) flags = LIBEVDEV_READ_FLAG_SYNC;
      auto time = now;
      if (monotonic) {
        time = std::min(now, Clock::time_point(std::chrono::seconds(ev.input_event_sec) +
                                               std::chrono::microseconds(ev.input_event_usec)));
      }
      decoder.Feed(ev.type, ev.code, ev.value, time, sink);
      continue;
    }
    if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
      flags = LIBEVDEV_READ_FLAG_NORMAL;
      continue;
    }
    if (rc == -EINTR) continue;
    if (rc == -EAGAIN) return 0;
    return rc < 0 ? rc : -EIO;
  }
}

}  // namespace input
