// What a page's action keys say: the text of rotary_cw, rotary_ccw,
// rotary_click and rotary_hold parsed into a command for the front end, and
// the merging of a fast turn of the knob into one volume command.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/structure.h"

namespace input {

struct Action {
  enum class Kind {
    None,    // the key is not set: the input does nothing on this page
    Volume,  // change the mixer volume by `step` points (negative: down)
    Pause,   // toggle play/pause; plays when stopped
    Play,
    Stop,
    Next,
    Previous,
    NextPage,  // pages in file order, wrapping
    PreviousPage,
    Page,  // show the page named `page`
  };
  Kind kind = Kind::None;
  int step = 0;
  std::string page;
  bool operator==(const Action&) const = default;
};

// The volume step of a bare "volume+" or "volume-".
inline constexpr int kVolumeStep = 5;

// Parses one action text: "volume+", "volume-", "volume+2", "pause", "play",
// "stop", "next", "previous", "next-page", "previous-page", "page:<name>".
// `pages` are the names of the configuration's pages; "page:" must name one
// of them. The error says what is wrong with the text ("unknown action
// \"volume++\"", "no page \"x\""); the caller adds the page and key.
base::Result<Action> ParseAction(std::string_view text, std::span<const std::string> pages);

// The actions named by a word alone ("pause", "next-page"), besides the
// volume's and "page:<name>".
std::vector<std::string_view> PlainActions();

// The four actions of a page, one for each kind of input event.
struct PageActions {
  Action cw, ccw, click, hold;
  bool operator==(const PageActions&) const = default;
};

// Parses the action block of every page (a page without one does nothing on
// input). The error names the page and the key:
// `page "main": rotary_cw: unknown action "volume++"`.
base::Result<std::vector<PageActions>> ParsePageActions(std::span<const config::Page> pages);

// A duration written as a whole number and a unit: "200ms", "90s", "10m",
// "1h". The error quotes the text.
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// Merges volume steps that come in a burst into one command: six turns
// within 100 ms are one change of six steps, not six round trips to the
// player. Add each step as it comes; when the first step of a burst is added
// the deadline is set `window` later; when the loop's timer reaches the
// deadline, Flush gives the sum and clears it.
class VolumeMerger {
 public:
  using Clock = std::chrono::steady_clock;
  explicit VolumeMerger(Clock::duration window = std::chrono::milliseconds(100)) : window_(window) {}

  void Add(int points, Clock::time_point now);
  // When Flush is due; Clock::time_point::max() when nothing is pending.
  Clock::time_point Deadline() const { return deadline_; }
  // The merged points once the deadline has passed (and clears them); nothing
  // before then, or when the steps cancelled out.
  std::optional<int> Flush(Clock::time_point now);

 private:
  Clock::duration window_;
  Clock::time_point deadline_ = Clock::time_point::max();
  int pending_ = 0;
};

}  // namespace input
