// The knob and the buttons: the kernel's input devices named by the
// configuration's `input` blocks, read with libevdev inside the front end's
// event loop. No thread, no polling: the loop watches the file descriptors
// this class gives, calls Ready when one is readable, arms its timer for
// NextDeadline and calls Expire when that passes.
//
// A device is named as the kernel names it (the Name of
// /proc/bus/input/devices, e.g. "rotary@11") or by a path ("/dev/input/event2",
// "/dev/input/by-path/..."). It is opened read-only and non-blocking. A device
// that is missing at start, or goes away, is waited for with inotify on
// /dev/input (creation, and the change of permissions udev makes right after)
// and opened when it appears, logged once each way ("input device lost",
// "input device found"); the rest of the program goes on meanwhile.
//
// A device is grabbed (EVIOCGRAB: nothing else reads its events) only when it
// reports a key that the kernel's console keyboard handler would take: any key
// code below BTN_MISC or from KEY_OK up, as a gpio-keys button with
// keycode=28 (KEY_ENTER) would otherwise type into the console. Encoders'
// push switches and buttons given BTN_* codes (0x100 to 0x15f) are not
// grabbed.
//
// Loop integration (epoll):
//
//   auto inputs = input::Inputs::Make(cfg.Input, {
//       .event = [&](const std::string& name, input::Event e) { ... },
//       .watch = [&](int fd, bool on) { on ? epoll_add(fd) : epoll_del(fd); }});
//   if (!inputs) fail(inputs.error());               // a configuration error
//   for (int fd : (*inputs)->Fds()) epoll_add(fd);   // once, after Make
//   ... on EPOLLIN/EPOLLERR/EPOLLHUP of one of them: (*inputs)->Ready(fd, now);
//   ... timer: min(other deadlines, (*inputs)->NextDeadline()); when it
//       passes: (*inputs)->Expire(now);
//
// `watch` is called when a device is opened (on = true, after) and before
// one is closed (on = false). Fds() always lists the current set. `now` is
// input::Clock::now() (the steady clock, on which the kernel stamps events).
// The callbacks must not call back into the Inputs that calls them.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "input/decoder.h"
#include "input/source.h"

namespace input {

// Where the kernel's input devices are; tests point these elsewhere.
struct Paths {
  std::string dev = "/dev/input";
  std::string devices = "/proc/bus/input/devices";
};

// The device node of the device the kernel calls `name`, from the text of
// /proc/bus/input/devices: the eventN handler of the first device of that
// name, under `dev`; empty when there is none.
std::string ResolveName(std::string_view devicesText, std::string_view name, std::string_view dev);

class Inputs : public Source {
 public:
  // Checks the blocks (a known type, a non-empty name) and opens what is
  // there; errors name the input: `input "knob": type "dial" is not
  // available (rotary, button)`.
  static base::Result<std::unique_ptr<Inputs>> Make(std::span<const config::Input> inputs, Callbacks callbacks,
                                                    Paths paths = {});
  ~Inputs() override;
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  // The descriptors to watch for reading: the open devices and the inotify
  // descriptor (present while any input is configured).
  std::vector<int> Fds() const override;

  // `fd` is readable (or reports an error or hang-up). Events are passed to
  // the callback before this returns.
  void Ready(int fd, Clock::time_point now) override;

  // When Expire must run next (a key held towards a hold), or
  // Clock::time_point::max().
  Clock::time_point NextDeadline() const override;
  void Expire(Clock::time_point now) override;

  // Whether the input of that name has its device open.
  bool Open(std::string_view name) const;

 private:
  struct Device;
  Inputs(Callbacks callbacks, Paths paths);
  void TryOpen(Device& device, bool atStart);
  void Close(Device& device);
  void Drain(Device& device, Clock::time_point now);
  void WatchDirectories();
  void OnInotify();

  Callbacks callbacks_;
  Paths paths_;
  std::vector<std::unique_ptr<Device>> devices_;
  int inotify_ = -1;
  std::vector<std::pair<int, std::string>> watches_;  // watch descriptor, directory
};

}  // namespace input
