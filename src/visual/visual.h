// A visual: one thing shown on one display (a line of text, a clock, a bar),
// drawn from the player's state and the time. The front end's event loop owns
// the visuals of the shown page, asks each when it next changes, lets it draw
// when something it shows changed, and refreshes each display once per batch.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "image/image.h"
#include "player/state.h"

namespace visual {

using Clock = std::chrono::steady_clock;

// What a visual draws from.
struct Context {
  const player::State& player;
  Clock::time_point now;                       // monotonic, for elapsed time and animation
  std::chrono::system_clock::time_point wall;  // local wall time, for clocks
  // The sound's latest frames while a source is open; nullptr when none is
  // (the spectrum and the meter then rest).
  const audio::Analyser* audio = nullptr;
  // The sound says what plays (a tap that every player's sound passes
  // through): the sound's visuals follow it and not the player's state.
  bool soundLeads = false;
  // How far the page is moved on its panels (a screensaver that rests a
  // panel by showing the page a little off); {0, 0} where it belongs.
  image::Point shift{0, 0};
};

// A visual that shows the cover of the playing song: the front end fetches
// the cover off its loop, fits it to Size() (dithered to black and white
// when Mono()) and hands it over with Take.
class CoverTarget {
 public:
  virtual ~CoverTarget() = default;
  virtual image::Point Size() const = 0;
  virtual bool Mono() const = 0;
  // The song's cover fitted, or nullptr when it has none; the next Render draws it.
  virtual void Take(std::shared_ptr<const image::RGBA> cover) = 0;
};

class Visual {
 public:
  virtual ~Visual() = default;

  // The visual's label and the display it draws on (its config key `display`).
  virtual const std::string& Name() const = 0;
  virtual display::Display& Target() const = 0;

  // Its page is now shown: the next Render draws everything, background too.
  virtual void Show() = 0;

  // Brings the display up to date with `ctx`: draws only when what the
  // visual shows differs from what it last drew. Returns true when it drew
  // (the caller then refreshes Target once for all visuals of the batch).
  // Never allocates once warm.
  virtual bool Render(const Context& ctx) = 0;

  // The earliest instant after ctx.now at which Render would draw something
  // new without any change of the player's state (the next minute of a
  // minute clock, the next second of elapsed time while playing, the next
  // step of a marquee, the next frame of a spectrum while sound comes);
  // Clock::time_point::max() when nothing changes by itself.
  virtual Clock::time_point NextChange(const Context& ctx) const = 0;

  // How long after NextChange the change may come without anyone seeing the
  // difference (a progress bar's one-pixel step). The loop then lets it wait
  // for another visual's wake-up within that time instead of waking for it
  // alone. Zero by default.
  virtual Clock::duration Slack() const { return Clock::duration::zero(); }

  // Whether it shows the sound: while it is shown and the player plays (or,
  // for a source whose sound leads, whatever the player says), the front end
  // keeps the audio source open and passes it in Context::audio.
  virtual bool Hears() const { return false; }

  // While it Hears(): how often it wants the sound when its source has to
  // be asked (a source without a descriptor is read at this rate).
  virtual Clock::duration FramePeriod() const { return std::chrono::milliseconds(33); }

  // The visual's cover side when it shows the song's cover, else nullptr.
  virtual CoverTarget* Cover() { return nullptr; }
};

using VisualPtr = std::unique_ptr<Visual>;

// Makes the visual of `cfg`, drawing on the display its config key `display`
// names (looked up with display::Lookup, so the displays must be made first).
// Errors name the key and what is wrong with it ("unknown config key
// \"colour\"", "invalid format ...", "display \"x\" is not available",
// "font \"Foo\" not found", "visual type \"x\" is not available"); the caller
// logs them with the visual's name.
base::Result<VisualPtr> New(const config::Visual& cfg);

// Whether the front end is switched on: some visual's config names a display.
bool Bound(const config::Structure& cfg);

// A type that New makes and the config keys it reads besides `display`.
struct Kind {
  std::string_view Type;
  std::vector<std::string_view> Keys;
};
std::span<const Kind> Kinds();

}  // namespace visual
