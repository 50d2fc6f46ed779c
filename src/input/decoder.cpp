/*
 * Buffers a device's key and relative-axis events until SYN_REPORT, then applies them in order.
 * Each relative step becomes a Cw or Ccw, and presses are tracked in down_ with their time, so a
 * release becomes a Click or a Hold. Expire gives Hold for keys down for kHoldTime and marks them
 * held, so their release gives nothing. Deadline tells the caller when Expire is next due.
 */
#include "input/decoder.h"

#include <algorithm>
#include <cstdlib>

#include <linux/input-event-codes.h>

namespace input {

std::string_view EventName(Event event) {
  switch (event) {
    case Event::Cw: return "cw";
    case Event::Ccw: return "ccw";
    case Event::Click: return "click";
    case Event::Hold: return "hold";
  }
  return "?";
}

void Decoder::Feed(std::uint16_t type, std::uint16_t code, std::int32_t value, Clock::time_point time,
                   const Sink& sink) {
  if (type == EV_SYN) {
    if (code == SYN_DROPPED) {
      // Only the unfinished frame is dropped; keys already in down_ stay until their release
      // arrives.
      frame_.clear();
    } else if (code == SYN_REPORT) {
      for (const auto& ev : frame_) Apply(ev, time, sink);
      frame_.clear();
    }
    return;
  }
  // Any other event type, such as EV_MSC, is ignored.
  if (type == EV_KEY || type == EV_REL) frame_.push_back({type, code, value});
}

void Decoder::Apply(const Pending& ev, Clock::time_point time, const Sink& sink) {
  if (ev.type == EV_REL) {
    if (kind_ != Kind::Rotary) return;
    if (ev.code != REL_X && ev.code != REL_Y && ev.code != REL_DIAL && ev.code != REL_WHEEL) return;
    const Event step = ev.value > 0 ? Event::Cw : Event::Ccw;
    // The magnitude is taken in 64 bits so that INT32_MIN has one. A value of 3 gives three Cw,
    // and -2 gives two Ccw.
    for (std::int64_t i = 0, n = std::abs(static_cast<std::int64_t>(ev.value)); i < n; ++i) sink(step);
    return;
  }
  const auto it = std::find_if(down_.begin(), down_.end(), [&](const Down& d) { return d.code == ev.code; });
  // A repeat (value 2) matches neither branch and is dropped, and a second press of a key already
  // down keeps its first time.
  if (ev.value == 1) {
    if (it == down_.end()) down_.push_back({ev.code, time, false});
  } else if (ev.value == 0 && it != down_.end()) {
    // A release that comes after the hold time without Expire having run
    // (the loop was late, or the release was found by a resync) still counts
    // as the hold it was.
    const bool held = it->held;
    // For example, a key pressed at 0 and released at 700 ms with no Expire in between gives Hold.
    const bool late = time - it->since >= kHoldTime;
    down_.erase(it);
    if (!held) sink(late ? Event::Hold : Event::Click);
  }
}

Clock::time_point Decoder::Deadline() const {
  auto deadline = Clock::time_point::max();
  for (const auto& d : down_) {
    // Keys already held have had their Hold, so they set no deadline.
    if (!d.held) deadline = std::min(deadline, d.since + kHoldTime);
  }
  return deadline;
}

void Decoder::Expire(Clock::time_point now, const Sink& sink) {
  for (auto& d : down_) {
    if (!d.held && now - d.since >= kHoldTime) {
      d.held = true;
      sink(Event::Hold);
    }
  }
}

void Decoder::Reset() {
  frame_.clear();
  down_.clear();
}

}  // namespace input
