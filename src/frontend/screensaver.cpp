#include "frontend/screensaver.h"

#include "base/log.h"
#include "base/text.h"
#include "input/action.h"

namespace frontend {

using visual::Clock;
using Rest = display::rester::Rest;

base::Result<SaverSettings> ParseSaver(const config::Visual& block) {
  SaverSettings s;
  if (!block.Config) return s;
  for (const auto& [key, value] : *block.Config) {
    if (key == "after") {
      auto d = input::ParseDuration(value);
      if (!d) return base::Fail(base::Errorf("after: {}", d.error().Message()));
      if (d->count() == 0) return base::Fail(base::New("after: must be more than 0"));
      s.after = *d;
    } else if (key == "mode") {
      if (value == "dim") {
        s.mode = Rest::Dim;
      } else if (value == "off") {
        s.mode = Rest::Off;
      } else {
        return base::Fail(base::Errorf("mode: unknown mode {} (dim, off)", base::Quote(value)));
      }
    } else {
      return base::Fail(base::Errorf("unknown config key {}", base::Quote(key)));
    }
  }
  return s;
}

void Screensaver::Use(const SaverSettings* settings, Clock::time_point now) {
  if (settings == settings_) return;
  if (resting_) set(Rest::Awake);
  settings_ = settings;
  last_ = now;
}

Clock::time_point Screensaver::Deadline() const {
  if (settings_ == nullptr || resting_ || playing_) return Clock::time_point::max();
  return last_ + settings_->after;
}

void Screensaver::Advance(const player::State& state, Clock::time_point now) {
  const bool playing = state.state == player::PlayState::Play;
  if (playing != playing_) {
    // Playing holds the panels awake; the wait starts again when it stops.
    playing_ = playing;
    last_ = now;
    if (playing && resting_) {
      base::log::Debug("screensaver waking", {{"cause", "play"}});
      set(Rest::Awake);
    }
  }
  if (settings_ != nullptr && !resting_ && !playing_ && now >= last_ + settings_->after) {
    base::log::Debug("screensaver sleeping", {{"mode", settings_->mode == Rest::Dim ? "dim" : "off"}});
    set(settings_->mode);
  }
}

bool Screensaver::Input(Clock::time_point now) {
  last_ = now;
  if (!resting_) return false;
  base::log::Debug("screensaver waking", {{"cause", "input"}});
  set(Rest::Awake);
  return true;
}

void Screensaver::set(Rest rest) {
  resting_ = rest != Rest::Awake;
  for (display::rester* p : panels_) {
    if (auto st = p->SetRest(rest); !st) base::log::Warning("display rest failed", {base::log::ErrorField(st.error())});
  }
}

}  // namespace frontend
