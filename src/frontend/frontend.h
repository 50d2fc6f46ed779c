// The front end: the visuals of the shown page, drawn from the player's state
// and the time in one event loop on one thread (base::Loop). The player, the
// inputs, the sound and the covers register their descriptors and deadlines
// with it; the front end adds a signalfd (the interrupt), a timerfd that only
// reports jumps of the wall clock, and the moments a shown visual changes by
// itself. After every wake-up the shown visuals bring themselves up to date
// and each display that was drawn on is refreshed once.
#pragma once

#include <signal.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/loop.h"
#include "config/structure.h"
#include "frontend/controls.h"
#include "frontend/screensaver.h"
#include "input/source.h"
#include "player/player.h"
#include "visual/surface.h"
#include "visual/visual.h"

namespace frontend {

class Sound;
class Covers;

// A set-up failure, ready for the log: the message and its fields.
struct SetupError {
  std::string message;
  base::log::Fields fields;
};

// Makes a visual from its block: visual::New in the programs, a stand-in in tests.
using VisualFactory = std::function<base::Result<visual::VisualPtr>(const config::Visual&)>;

class Frontend {
 public:
  // Makes every visual of `cfg` in file order with `make`, the pages, and the
  // player of its `player` block unless `player` is given, the page
  // actions and the source of the `input` blocks (made with `inputs`; the
  // kernel's devices when unset). The displays must be up.
  // Failures: "visual setup failed" (name, type, error), "page setup failed"
  // (name, error), "player setup failed" (type, error), "input setup failed"
  // (error, naming the page and key or the input).
  static std::expected<std::unique_ptr<Frontend>, SetupError> New(const config::Structure& cfg,
                                                                  const VisualFactory& make,
                                                                  player::PlayerPtr player = nullptr,
                                                                  const input::SourceFactory& inputs = {});

  // Called with a display's name after each refresh of it.
  std::function<void(const std::string&)> refreshed;

  // Draws the shown page as things are now.
  void Render();

  // Runs the event loop until one of `signals` (which the caller has blocked)
  // arrives; returns its number. Errors are those of the loop's own system
  // calls.
  base::Result<int> Run(const sigset_t& signals);

  const player::Player& Player() const { return *player_; }
  // The index of the page shown, in file order.
  size_t Page() const { return controls_->Page(); }

  ~Frontend();

 private:
  // A visual made from its block, and the display its config names.
  struct Made {
    visual::VisualPtr visual;
    std::string display;
  };
  // A page's layout: its visuals in the order they draw, its screensaver's settings
  // (nullptr: none), and what the panels it draws on show where none of its
  // visuals do.
  struct Layout {
    std::vector<const Made*> visuals;
    const SaverSettings* saver = nullptr;
    visual::RGB background{};
  };
  struct Target {
    display::Display* display;
    std::string name;
    bool drawn = false;
    bool failing = false;  // the last refresh failed and was logged
  };
  // A visual of the shown page and its display among targets_.
  struct Shown {
    visual::Visual* visual;
    size_t target;
  };

  Frontend() = default;
  visual::Clock::time_point visualsDue() const;
  void settle(visual::Clock::time_point now);
  void showPage(size_t index);
  void switchTo(size_t index);
  void shiftTo(image::Point by);
  bool wake(visual::Clock::time_point now);
  void restingChanged();

  // The sound and the covers (sound.cpp): made only when some visual shows
  // them; after each wake-up the source is opened or closed and the cover of
  // a new song asked for.
  std::optional<SetupError> setUpMedia(const config::Structure& cfg);
  void followMedia(visual::Clock::time_point now);
  const audio::Analyser* audio() const;
  bool soundLeads() const;
  // Whether the tap says that something plays (false without one).
  bool sounding(visual::Clock::time_point now) const;

  // The panels of the shown page start from its background: paints what
  // its visuals leave of each.
  void paintBackground();

  std::unique_ptr<base::Loop> loop_;  // first: the parts forget their descriptors as they go
  player::PlayerPtr player_;
  std::vector<Made> visuals_;  // all of them, in file order
  std::vector<Layout> pages_;
  std::unique_ptr<Controls> controls_;
  // MPD's address when MPD is a source, once it has been read.
  std::optional<std::optional<player::Address>> mpd_;
  std::map<std::string, SaverSettings> savers_;  // by visual name
  std::unique_ptr<Screensaver> saver_;
  std::vector<std::string> restingNames_;  // the displays it rests
  std::vector<Shown> shown_;               // the visuals of the shown page
  std::vector<Target> targets_;
  size_t shownPage_ = 0;
  bool fresh_ = false;  // the shown page has not been drawn yet
  bool showing_ = false;
  image::Point shift_{0, 0};          // the screensaver's move of the page, for every visual
  visual::Clock::time_point last_{};  // the instant of the last render
  std::unique_ptr<Sound> sound_;
  bool watchSound_ = false;  // the screensaver follows the sound's source
  // How often that source is read when no visual shown wants it.
  static constexpr std::chrono::seconds kSoundWatch{1};
  std::unique_ptr<Covers> covers_;
  std::string coverSource_;  // the source whose cover was last asked for
};

}  // namespace frontend
