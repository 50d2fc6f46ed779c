// Care for the glass: a page's `screensaver` visual rests the panels (dims
// them or switches them off) once the player has not been playing and no
// input has come for its `after`, and wakes them at once on any input or
// when the player starts to play. It draws nothing itself and needs no
// display.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "player/state.h"
#include "visual/visual.h"

namespace frontend {

struct SaverSettings {
  std::chrono::milliseconds after = std::chrono::minutes(10);
  display::rester::Rest mode = display::rester::Rest::Dim;
  // Instead of `mode`: the panels stay on, and the page moves by a pixel
  // every minute within a 2-pixel square.
  bool shift = false;
};

// How long the shifted page stays at one place.
inline constexpr std::chrono::minutes kShiftStep{1};

// The settings of a visual block of type "screensaver": `after` (a duration
// such as "90s", "10m", "1h"; default 10m) and `mode` ("dim", the default,
// "off" or "shift"). Errors name the key.
base::Result<SaverSettings> ParseSaver(const config::Visual& block);

class Screensaver {
 public:
  // Moves the page by that many pixels (the shift mode; {0, 0}: back).
  using Shift = std::function<void(image::Point)>;

  // `panels` are the displays that can rest; `now` counts as the last input.
  Screensaver(std::vector<display::rester*> panels, Shift shift, visual::Clock::time_point now)
      : panels_(std::move(panels)), shift_(std::move(shift)), last_(now) {}

  // The settings of the page shown now; none: the page has no screensaver.
  void Use(const SaverSettings* settings, visual::Clock::time_point now);

  // When the panels are due to rest, or time_point::max().
  visual::Clock::time_point Deadline() const;

  // After every wake-up of the loop: wakes the panels when the player plays
  // or `sounding` (sound goes through the tap, whoever plays it), rests them
  // when the time has come.
  void Advance(const player::State& state, visual::Clock::time_point now, bool sounding = false);

  // An input event came: true when it woke the panels (and so must not act).
  bool Input(visual::Clock::time_point now);

  bool Resting() const { return resting_; }

 private:
  void set(bool resting, visual::Clock::time_point now);
  void step(visual::Clock::time_point now);

  std::vector<display::rester*> panels_;
  Shift shift_;
  int step_ = 0;                          // the place in the square while shifted
  visual::Clock::time_point nextStep_{};  // when the shifted page moves on
  const SaverSettings* settings_ = nullptr;
  visual::Clock::time_point last_;  // the last input, or the last moment the player played
  bool playing_ = false;
  bool resting_ = false;
};

}  // namespace frontend
