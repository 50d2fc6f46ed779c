/*
 * Turns the text of a page's action keys into Action values, and merges bursts of volume steps.
 * ParseAction tries, in turn, the fixed one-word names, a volume step with an optional size, and
 * "page:" followed by a page name, which must be one of the given names. ParsePageActions runs
 * ParseAction over the four rotary keys of every page and puts the page and key in front of any
 * error. ParseDuration reads a whole number followed by a unit. VolumeMerger adds up points from
 * Add and hands the sum to Flush once the deadline set by the burst's first Add has passed.
 */
#include "input/action.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/text.h"

namespace input {

namespace {

// ParseAction needs an exact match, so "Pause" or "pause " is an unknown action; PlainActions
// lists the names in this order.
constexpr std::array<std::pair<std::string_view, Action::Kind>, 7> kPlain{{
    {"pause", Action::Kind::Pause},
    {"play", Action::Kind::Play},
    {"stop", Action::Kind::Stop},
    {"next", Action::Kind::Next},
    {"previous", Action::Kind::Previous},
    {"next-page", Action::Kind::NextPage},
    {"previous-page", Action::Kind::PreviousPage},
}};

// "volume+", "volume-" and either with a step of 1 to 100 points.
std::optional<int> ParseVolume(std::string_view text) {
  constexpr std::string_view prefix = "volume";
  // Rejecting a bare "volume" here leaves at least one character after the prefix, so text.front()
  // below has something to read.
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  text.remove_prefix(prefix.size());
  const int sign = text.front() == '+' ? 1 : text.front() == '-' ? -1 : 0;
  if (sign == 0) return std::nullopt;
  text.remove_prefix(1);
  // A sign alone takes the default step: "volume+" gives +5 and "volume-" gives -5.
  if (text.empty()) return sign * kVolumeStep;
  int step = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), step);
  // The number must fill the rest of the text and lie in 1..100. "volume-20" gives -20;
  // "volume+2x" stops early, and "volume+0" or "volume+101" fall outside the range, so each gives
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || step < 1 || step > 100) return std::nullopt;
  return sign * step;
}

}  // namespace

std::vector<std::string_view> PlainActions() {
  std::vector<std::string_view> names;
  for (const auto& [name, kind] : kPlain) names.push_back(name);
  return names;
}

base::Result<Action> ParseAction(std::string_view text, std::span<const std::string> pages) {
  for (const auto& [name, kind] : kPlain) {
    // Plain actions carry no step and no page.
    if (text == name) return Action{kind, 0, {}};
  }
  if (const auto step = ParseVolume(text)) return Action{Action::Kind::Volume, *step, {}};
  constexpr std::string_view pagePrefix = "page:";
  if (text.starts_with(pagePrefix)) {
    // The name is everything after "page:", so a bare "page:" asks for a page with an empty name.
    const std::string name(text.substr(pagePrefix.size()));
    if (std::find(pages.begin(), pages.end(), name) == pages.end()) {
      return base::Fail(base::Errorf("no page {}", base::Quote(name)));
    }
    return Action{Action::Kind::Page, 0, name};
  }
  return base::Fail(base::Errorf("unknown action {}", base::Quote(text)));
}

base::Result<std::vector<PageActions>> ParsePageActions(std::span<const config::Page> pages) {
  // All names are gathered before any page is parsed, so a page may point to one that comes later
  // in the file.
  std::vector<std::string> names;
  for (const auto& page : pages) names.push_back(page.Name);
  std::vector<PageActions> out;
  for (const auto& page : pages) {
    PageActions actions;
    if (page.Action) {
      const std::array<std::tuple<std::string_view, const std::optional<std::string>&, Action&>, 4> keys{{
          {"rotary_cw", page.Action->RotaryCW, actions.cw},
          {"rotary_ccw", page.Action->RotaryCCW, actions.ccw},
          {"rotary_click", page.Action->RotaryClick, actions.click},
          {"rotary_hold", page.Action->RotaryHold, actions.hold},
      }};
      for (const auto& [key, text, action] : keys) {
        // An unset key keeps the default Action, Kind::None.
        if (!text) continue;
        auto parsed = ParseAction(*text, names);
        if (!parsed) {
          return base::Fail(base::Errorf("page {}: {}: {}", base::Quote(page.Name), key, parsed.error().Message()));
        }
        // Each tuple holds a reference to a field of `actions`, so this assignment fills cw, ccw,
        // click or hold.
        action = std::move(*parsed);
      }
    }
    // Every page adds exactly one entry, even one without an action block, so out[i] belongs to
    // pages[i].
    out.push_back(std::move(actions));
  }
  return out;
}

base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, long long>, 4> kUnits{{
      {"ms", 1},
      {"s", 1000},
      {"m", 60'000},
      {"h", 3'600'000},
  }};
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The unit is whatever follows the digits: "90s" gives n = 90 and unit "s", so 90000 ms. "1.5s"
  // leaves ".5s" and fails, and from_chars rejects a leading space or '+'.
  const std::string_view unit(end, text.data() + text.size());
  // Up to a year: nobody waits longer, and the product cannot overflow.
  if (ec == std::errc() && end != text.data() && n >= 0 && n <= 366LL * 24 * 3600 * 1000) {
    for (const auto& [name, ms] : kUnits) {
      // The product is checked as well. "9000h" passes the first bound, but 9000 * 3'600'000 =
      // 32'400'000'000 ms is more than the 31'622'400'000 of 366 days, so it fails.
      if (unit == name && n * ms <= 366LL * 24 * 3600 * 1000) return std::chrono::milliseconds(n * ms);
    }
  }
  return base::Fail(base::Errorf("invalid duration {} (a number and ms, s, m or h)", base::Quote(text)));
}

void VolumeMerger::Add(int points, Clock::time_point now) {
  // Only the first Add after a Flush sets the deadline, and later Adds do not move it. With a 100
  // ms window, Adds at 0 and 80 ms are both flushed together at 100 ms.
  if (deadline_ == Clock::time_point::max()) deadline_ = now + window_;
  pending_ += points;
}

std::optional<int> VolumeMerger::Flush(Clock::time_point now) {
  if (now < deadline_) return std::nullopt;
  // The pending sum and the deadline are cleared even when the sum is zero: +5 then -5 returns
  // nothing and ends the burst.
  const int points = std::exchange(pending_, 0);
  deadline_ = Clock::time_point::max();
  if (points == 0) return std::nullopt;
  return points;
}

}  // namespace input
