// The knob and the buttons in the front end: the input source's descriptors
// in the event loop, the page actions that each event triggers, and the
// merging of a fast turn into one volume command. Nothing here wakes the
// loop while no input comes: the only deadlines are a key held towards a
// hold and a volume burst being merged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/loop.h"
#include "config/structure.h"
#include "input/action.h"
#include "input/source.h"
#include "player/player.h"
#include "visual/visual.h"

namespace frontend {

class Controls {
 public:
  struct Hooks {
    // Show the page of that index (in file order).
    std::function<void(size_t page)> show;
    // Whether an input event is taken to wake the panels and so does not
    // act (the screensaver's rule); never when unset.
    std::function<bool(visual::Clock::time_point now)> wake;
  };

  // Parses every page's action block and makes the source of the `input`
  // blocks with `make` (the kernel's devices when unset). Errors are
  // configuration errors naming the page and key, or the input.
  static base::Result<std::unique_ptr<Controls>> Make(const config::Structure& cfg, const input::SourceFactory& make,
                                                      player::Player& player, Hooks hooks);
  ~Controls();
  Controls(const Controls&) = delete;
  Controls& operator=(const Controls&) = delete;

  // Watches the inputs' descriptors in `loop` (which it must outlive), and
  // wakes it for holds that are due and merged volume changes to send.
  void Attach(base::Loop& loop);

  // The page shown, as the actions last moved it.
  size_t Page() const { return page_; }

 private:
  Controls(player::Player& player, Hooks hooks) : player_(player), hooks_(std::move(hooks)) {}
  void act(input::Event event, visual::Clock::time_point now);
  void watch(int fd);

  player::Player& player_;
  Hooks hooks_;
  base::Loop* loop_ = nullptr;
  std::unique_ptr<input::Source> source_;
  std::vector<input::PageActions> actions_;  // per page, in file order
  std::vector<std::string> pageNames_;
  input::VolumeMerger merger_;
  size_t page_ = 0;
  visual::Clock::time_point now_{};  // of the wake-up in progress
};

}  // namespace frontend
