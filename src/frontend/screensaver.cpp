/*
 * Parses a screensaver block and runs the resting state of the panels. Use changes the settings
 * with the page shown, Advance runs after each wake-up to follow playing and to rest once `after`
 * has passed without play or input, and Input wakes the panels. set either tells every panel its
 * rest mode or, in shift mode, moves the page around a square through step. Deadline gives the
 * loop the next moment Advance must run.
 */
#include "frontend/screensaver.h"

#include "base/log.h"
#include "base/text.h"
#include "input/action.h"

namespace frontend {

using visual::Clock;
using Rest = display::rester::Rest;

base::Result<SaverSettings> ParseSaver(const config::Visual& block) {
  SaverSettings s;
  // A block with no config keeps the defaults: 10 minutes, dim.
  if (!block.Config) return s;
  for (const auto& [key, value] : *block.Config) {
    if (key == "after") {
      auto d = input::ParseDuration(value);
      if (!d) return base::Fail(base::Errorf("after: {}", d.error().Message()));
      // A zero wait is refused, since it would rest the panels at once.
      if (d->count() == 0) return base::Fail(base::New("after: must be more than 0"));
      s.after = *d;
    } else if (key == "mode") {
      if (value == "dim") {
        s.mode = Rest::Dim;
      } else if (value == "off") {
        s.mode = Rest::Off;
      } else if (value == "shift") {
        // shift keeps the mode as it is; set ignores the mode while shift is true, and a later
        // "dim" does not clear shift.
        s.shift = true;
      } else {
        return base::Fail(base::Errorf("mode: unknown mode {} (dim, off, shift)", base::Quote(value)));
      }
    } else {
      return base::Fail(base::Errorf("unknown config key {}", base::Quote(key)));
    }
  }
  return s;
}

void Screensaver::Use(const SaverSettings* settings, Clock::time_point now) {
  // The same pointer changes nothing; otherwise the panels are woken under the old settings before
  // the switch, and the wait starts again.
  if (settings == settings_) return;
  if (resting_) set(false, now);
  settings_ = settings;
  last_ = now;
}

Clock::time_point Screensaver::Deadline() const {
  if (resting_ && settings_ != nullptr && settings_->shift) return nextStep_;
  // A dim or off rest ends only on play or input, so it needs no deadline. Example: last_ at t
  // with after 10m gives t + 10m.
  if (settings_ == nullptr || resting_ || playing_) return Clock::time_point::max();
  return last_ + settings_->after;
}

void Screensaver::Advance(const player::State& state, Clock::time_point now, bool sounding) {
  const bool playing = state.state == player::PlayState::Play || sounding;
  if (playing != playing_) {
    // Playing holds the panels awake; the wait starts again when it stops.
    playing_ = playing;
    last_ = now;
    if (playing && resting_) {
      base::log::Debug("screensaver waking", {{"cause", "play"}});
      set(false, now);
    }
  }
  if (resting_ && settings_ != nullptr && settings_->shift && now >= nextStep_) step(now);
  // Example: after 90s and the last input at t; a wake-up at t + 89s does nothing, and one at t +
  // 90s or later rests the panels.
  if (settings_ != nullptr && !resting_ && !playing_ && now >= last_ + settings_->after) {
    base::log::Debug("screensaver sleeping", {{"mode", settings_->shift               ? "shift"
                                                       : settings_->mode == Rest::Dim ? "dim"
                                                                                      : "off"}});
    set(true, now);
  }
}

bool Screensaver::Input(Clock::time_point now) {
  last_ = now;
  if (!resting_) return false;
  base::log::Debug("screensaver waking", {{"cause", "input"}});
  set(false, now);
  return true;
}

// The square's corners in turn: right, right and down, down, home.
void Screensaver::step(Clock::time_point now) {
  static constexpr image::Point kSquare[] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  // step_ goes 0, 1, 2, 3 and back to 0, moving the page to {1,0}, {1,1}, {0,1}, {0,0}.
  if (shift_) shift_(kSquare[step_]);
  step_ = (step_ + 1) % 4;
  nextStep_ = now + kShiftStep;
}

void Screensaver::set(bool resting, Clock::time_point now) {
  resting_ = resting;
  if (settings_ != nullptr && settings_->shift) {
    // Each rest starts at the first corner, and waking moves the page back to {0, 0}.
    step_ = 0;
    if (resting) {
      step(now);
    } else if (shift_) {
      shift_({0, 0});
    }
    return;
  }
  const Rest rest = resting ? settings_->mode : Rest::Awake;
  for (display::rester* p : panels_) {
    if (auto st = p->SetRest(rest); !st) base::log::Warning("display rest failed", {base::log::ErrorField(st.error())});
  }
}

}  // namespace frontend
