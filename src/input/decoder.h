// Turns the kernel's input events of one device into what the front end acts
// on: knob steps and clicks or holds of a key. Pure: it is given the events
// and the time, and owns no file and no timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace input {

using Clock = std::chrono::steady_clock;

enum class Event { Cw, Ccw, Click, Hold };

// "cw", "ccw", "click", "hold".
std::string_view EventName(Event event);

// A key held this long is a hold; released earlier it is a click.
inline constexpr Clock::duration kHoldTime = std::chrono::milliseconds(600);

enum class Kind {
  Rotary,  // relative-axis steps and the keys of an encoder's push switch
  Button,  // keys only (gpio-keys)
};

class Decoder {
 public:
  using Sink = std::function<void(Event)>;

  explicit Decoder(Kind kind) : kind_(kind) {}

  // One kernel event (type, code, value as in struct input_event) read at
  // `time`. Events take effect as a frame at their SYN_REPORT, as the kernel
  // means them; a SYN_DROPPED throws the frame it ends away (libevdev's
  // resynchronisation then reports the keys' real state as a frame of its
  // own). Relative steps of REL_X, REL_Y, REL_DIAL and REL_WHEEL give one Cw
  // (positive) or Ccw (negative) per step on a rotary; a key pressed and
  // released before kHoldTime is a Click; key repeats are ignored.
  void Feed(std::uint16_t type, std::uint16_t code, std::int32_t value, Clock::time_point time, const Sink& sink);

  // When the next Hold is due (a key down and not yet held long enough), or
  // Clock::time_point::max().
  Clock::time_point Deadline() const;

  // Gives Hold once for each key down since kHoldTime at `now`; its release
  // then gives nothing.
  void Expire(Clock::time_point now, const Sink& sink);

  // The device is gone: forget the keys that were down and the frame.
  void Reset();

 private:
  struct Pending {
    std::uint16_t type, code;
    std::int32_t value;
  };
  struct Down {
    std::uint16_t code;
    Clock::time_point since;
    bool held;
  };
  void Apply(const Pending& ev, Clock::time_point time, const Sink& sink);

  Kind kind_;
  std::vector<Pending> frame_;
  std::vector<Down> down_;
};

}  // namespace input
