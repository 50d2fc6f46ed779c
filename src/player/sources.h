// The music player's sources and which of them is shown. The `player` block's
// `type` names one source or several, separated by commas, in order of
// preference ("mpd,mpris"); its `host` gives each an address as `kind=address`
// pairs separated by commas, where a bare address belongs to `mpd`. A source
// without an address is looked for at its standard place.
//
// Which source is shown: the one that most recently began to play. When it
// pauses or stops it stays shown for a while (the hold, 10 s), then another
// that plays is shown (the one of them that began most recently), else it
// stays. The shown source's state is the front end's, whole: what it cannot
// give is empty, never left over from another source. The knob's commands go
// to the shown source.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "player/address.h"
#include "player/player.h"

namespace player {

// The kinds of source a `type` may name.
inline constexpr std::string_view kKinds[] = {"mpd", "mpris", "shairport-sync", "librespot", "lms"};

// One source of the block: its kind and the address `host` gives it (empty:
// its standard place).
struct SourceEntry {
  std::string kind;
  std::string address;
  bool operator==(const SourceEntry&) const = default;
};

// Splits `type` and `host` into the sources, in the order of `type`. With
// `type` naming MPD alone, a `host` that does not start with `kind=` is MPD's
// address whole (so a socket path may hold a comma). Errors: a kind not
// known ("player type \"x\" is not available"), a kind named twice, an address
// for a kind that `type` does not name, two addresses for one kind.
base::Result<std::vector<SourceEntry>> ParseSources(std::string_view type, std::string_view host);

// MPD's address as the block gives it, with $MPD_HOST and $MPD_PORT where it
// gives none; nullopt when MPD is not one of its sources. No block: MPD at
// its standard place.
base::Result<std::optional<Address>> MpdAddress(const std::optional<config::Player>& cfg);

// The name of a command's action in the log ("volume", "pause"...).
const char* ActionName(Command::Kind kind);

class Sources : public Player {
 public:
  static constexpr std::chrono::seconds kHold{10};

  struct Source {
    std::string name;  // as a listener knows it: "MPD", "AirPlay"...
    PlayerPtr player;
  };

  // `sources` in order of preference; the first is shown until one plays.
  explicit Sources(std::vector<Source> sources, Clock::duration hold = kHold);

  const State& Current() const override { return state_; }
  // To the shown source; one that has no such action drops it, and that is
  // logged once per source and action.
  void Send(const Command& command) override;
  bool Can(Command::Kind kind) const override { return sources_[shown_].source.player->Can(kind); }
  // Attaches every source, then wakes the loop when a hold ends and follows
  // the sources after every wake-up.
  void Attach(base::Loop& loop) override;

  // Looks at what every source reports at `now` and picks the one shown:
  // the after-wake work.
  void Follow(Clock::time_point now);
  // When the shown source's hold ends and another that plays is due to be
  // shown; time_point::max() when none is.
  Clock::time_point Deadline() const;
  // The index of the shown source, in order of preference.
  size_t Shown() const { return shown_; }

 private:
  struct Followed {
    Source source;
    uint64_t seen = ~uint64_t(0);  // the version last looked at
    bool playing = false;
    Clock::time_point began{}, left{};  // when it last began and stopped playing
  };
  void show(size_t index);

  std::vector<Followed> sources_;
  Clock::duration hold_;
  size_t shown_ = 0;
  State state_;
  uint64_t version_ = 0;
  std::set<std::pair<size_t, Command::Kind>> told_;  // the missing actions logged
};

}  // namespace player
