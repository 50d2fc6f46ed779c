/*
 * Parses the player block's type and host into source entries, builds one Player for each, and
 * wraps them in Sources, which picks the one shown. Follow runs after each loop wake-up: it
 * compares every source's state version with the last one seen and records when each began and
 * stopped playing. It then switches to a source that just began, or, once the hold is over, to the
 * player that began most recently. Deadline wakes the loop when a hold ends, and show copies the
 * chosen state under Sources' own version counter.
 */
#include "player/sources.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"
#include "player/librespot.h"
#include "player/lms.h"
#include "player/mpd.h"
#include "player/mpris.h"
#include "player/shairport.h"

namespace player {
namespace {

// Spaces and tabs only; an all-blank string gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Never empty: "a,,b " gives "a", "", "b", and an empty string gives one empty part.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = s.find(',');
    parts.push_back(trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) return parts;
    s.remove_prefix(comma + 1);
  }
}

bool known(std::string_view kind) { return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds); }

// The kind an entry of `host` names before its "=", if it names one.
std::optional<std::string_view> kindOf(std::string_view entry) {
  const auto eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view kind = trim(entry.substr(0, eq));
  if (!known(kind)) return std::nullopt;
  return kind;
}

// The names a listener knows the sources by.
std::string displayName(std::string_view kind) {
  if (kind == "mpd") return "MPD";
  if (kind == "shairport-sync") return "AirPlay";
  if (kind == "librespot") return "Spotify";
  if (kind == "lms") return "Squeezebox";
  return std::string(kind);  // an MPRIS player names itself
}

// How long a source that stopped keeps the glass: kHold, or what
// $SONDRIL_HOLD_MS says (for the tests, which cannot wait that long).
Clock::duration holdTime() {
  // Unset, empty, trailing text such as "12x", negative or over an hour all fall back to kHold.
  const char* ms = std::getenv("SONDRIL_HOLD_MS");
  if (ms == nullptr || *ms == '\0') return Sources::kHold;
  char* end = nullptr;
  const long v = std::strtol(ms, &end, 10);
  if (*end != '\0' || v < 0 || v > 3600 * 1000) return Sources::kHold;
  return std::chrono::milliseconds(v);
}

}  // namespace

base::Result<std::vector<SourceEntry>> ParseSources(std::string_view type, std::string_view host) {
  std::vector<SourceEntry> sources;
  // An empty type splits into one empty part and is refused as an unknown kind.
  for (std::string_view kind : split(type)) {
    if (!known(kind)) return base::Fail(base::Errorf("player type {} is not available", base::Quote(kind)));
    if (std::any_of(sources.begin(), sources.end(), [&](const SourceEntry& s) { return s.kind == kind; })) {
      return base::Fail(base::Errorf("player type names {} twice", base::Quote(kind)));
    }
    sources.push_back({std::string(kind), {}});
  }
  if (trim(host).empty()) return sources;
  std::vector<std::string_view> entries;
  // With type "mpd" alone and a host not starting with a known kind and '=', the host is taken
  // whole.
  if (sources.size() == 1 && sources[0].kind == "mpd" && !kindOf(host)) {
    entries.push_back(host);  // as it always was: the whole of it
  } else {
    entries = split(host);
  }
  std::vector<bool> given(sources.size());
  for (std::string_view entry : entries) {
    // Empty entries, as from a trailing comma, are skipped.
    if (entry.empty()) continue;
    // An entry without a known kind is MPD's: with type "mpris", a bare host ":1" fails because
    // mpd is not named.
    std::string_view kind = "mpd", address = entry;
    if (auto k = kindOf(entry)) {
      kind = *k;
      address = trim(entry.substr(entry.find('=') + 1));
    }
    const auto at = std::find_if(sources.begin(), sources.end(), [&](const SourceEntry& s) { return s.kind == kind; });
    if (at == sources.end()) {
      return base::Fail(base::Errorf("host gives an address to {}, which type does not name", base::Quote(kind)));
    }
    const size_t i = size_t(at - sources.begin());
    // given marks addresses already set, so "mpd=a,mpd=a" fails even with equal addresses.
    if (given[i]) return base::Fail(base::Errorf("host gives {} two addresses", base::Quote(kind)));
    given[i] = true;
    at->address = std::string(address);
  }
  return sources;
}

base::Result<std::optional<Address>> MpdAddress(const std::optional<config::Player>& cfg) {
  // With no block, MPD is the one source, at an empty address that ParseAddress gets along with
  // the password and $MPD_HOST and $MPD_PORT.
  auto sources = ParseSources(cfg ? cfg->Type : "mpd", cfg ? cfg->Host.value_or("") : "");
  if (!sources) return base::Fail(sources.error());
  // ParseSources refuses duplicates, so at most one entry is mpd.
  for (const SourceEntry& s : *sources) {
    if (s.kind != "mpd") continue;
    auto address = ParseAddress(s.address, cfg ? cfg->Password.value_or("") : "", std::getenv("MPD_HOST"),
                                std::getenv("MPD_PORT"));
    if (!address) return base::Fail(address.error());
    return std::optional<Address>(std::move(*address));
  }
  return std::optional<Address>();
}

const char* ActionName(Command::Kind kind) {
  switch (kind) {
    case Command::Kind::Volume: return "volume";
    case Command::Kind::Pause: return "pause";
    case Command::Kind::Play: return "play";
    case Command::Kind::Stop: return "stop";
    case Command::Kind::Next: return "next";
    case Command::Kind::Previous: return "previous";
  }
  // Reached only for a value outside the six enumerators.
  return "";
}

Sources::Sources(std::vector<Source> sources, Clock::duration hold) : hold_(hold) {
  // Every member indexes sources_[shown_], so at least one source is required; show(0) gives
  // Current a state before the first Follow.
  if (sources.empty()) base::Panic("player::Sources: no source");
  for (Source& s : sources) sources_.push_back({std::move(s)});
  show(0);
}

void Sources::Send(const Command& command) {
  Followed& shown = sources_[shown_];
  if (shown.source.player->Can(command.kind)) {
    shown.source.player->Send(command);
    return;
  }
  // Keyed by source index and action, so repeated presses of a missing action log once.
  if (told_.emplace(shown_, command.kind).second) {
    base::log::Info("player has no such action", {{"source", shown.source.name}, {"action", ActionName(command.kind)}});
  }
}

void Sources::Attach(base::Loop& loop) {
  for (Followed& s : sources_) s.source.player->Attach(loop);
  // This deadline only wakes the loop; the after-wake Follow does the switching.
  loop.Deadline([this] { return Deadline(); });
  loop.AfterWake([this](Clock::time_point now) { Follow(now); });
}

Clock::time_point Sources::Deadline() const {
  const Followed& shown = sources_[shown_];
  // No wake-up while the shown source plays, or while nothing plays: then it stays shown past its
  // hold.
  if (shown.playing) return Clock::time_point::max();
  if (std::none_of(sources_.begin(), sources_.end(), [](const Followed& s) { return s.playing; })) {
    return Clock::time_point::max();
  }
  return shown.left + hold_;
}

void Sources::Follow(Clock::time_point now) {
  bool changed = false;
  std::optional<size_t> began;  // the first, in order of preference, that began to play now
  for (size_t i = 0; i < sources_.size(); ++i) {
    Followed& s = sources_[i];
    const State& st = s.source.player->Current();
    // seen starts at ~0, so a first look counts unless a source's version equals it; unchanged
    // sources are skipped.
    if (st.version == s.seen) continue;
    s.seen = st.version;
    if (i == shown_) changed = true;
    const bool playing = st.state == PlayState::Play;
    if (playing && !s.playing) {
      s.began = now;
      // In order of preference: of two that begin in one wake-up, the lower index wins.
      if (!began) began = i;
    }
    if (!playing && s.playing) s.left = now;
    s.playing = playing;
  }
  size_t next = shown_;
  if (began) {
    // A source that just began is shown at once, even over a shown source that still plays.
    next = *began;
  } else if (!sources_[shown_].playing && now >= sources_[shown_].left + hold_) {
    // The hold is over: the one that plays and began most recently.
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (!sources_[i].playing) continue;
      // next starts at the shown source, which is not playing, so the first player found replaces
      // it and later ones only if they began later. E.g. AirPlay pauses at t while MPD plays: at t
      // + 10 s MPD is shown.
      if (!sources_[next].playing || sources_[i].began > sources_[next].began) next = i;
    }
  }
  // A switch, or any change in the shown source, is copied; changes elsewhere are only recorded.
  if (next != shown_ || changed) show(next);
}

void Sources::show(size_t index) {
  shown_ = index;
  const Followed& s = sources_[index];
  state_ = s.source.player->Current();
  // A source that names itself keeps its name; others get the entry's name.
  if (state_.source.empty()) state_.source = s.source.name;
  // Sources' own counter, so the version rises even when switching to a source whose own version
  // is lower.
  state_.version = ++version_;
}

base::Result<PlayerPtr> New(const std::optional<config::Player>& cfg, const std::optional<Address>& mpd,
                            Clock::time_point now) {
  auto named = ParseSources(cfg ? cfg->Type : "mpd", cfg ? cfg->Host.value_or("") : "");
  if (!named) return base::Fail(named.error());
  std::vector<Sources::Source> sources;
  for (const SourceEntry& source : *named) {
    if (source.kind == "mpd") {
      // The caller must pass MpdAddress's result whenever MPD is named.
      if (!mpd) base::Panic("player::New: MPD is a source but no address was given");
      sources.push_back({displayName(source.kind), std::make_unique<Mpd>(*mpd, now)});
    } else if (source.kind == "mpris") {
      // Its address, if given, is the one bus to look on.
      std::vector<Mpris::Bus> buses = Mpris::StandardBuses();
      if (!source.address.empty()) buses = {{"bus " + source.address, source.address}};
      sources.push_back({displayName(source.kind), std::make_unique<Mpris>(std::move(buses), now)});
    } else if (source.kind == "shairport-sync") {
      sources.push_back(
          {displayName(source.kind),
           std::make_unique<Shairport>(source.address.empty() ? Shairport::kDefaultPipe : source.address, now)});
    } else if (source.kind == "librespot") {
      sources.push_back(
          {displayName(source.kind),
           std::make_unique<Librespot>(source.address.empty() ? Librespot::kDefaultSocket : source.address, now)});
    } else if (source.kind == "lms") {
      auto lms = Lms::Make(source.address, now);
      // Only lms can fail here, and its error ends the whole construction.
      if (!lms) return base::Fail(lms.error());
      sources.push_back({displayName(source.kind), std::move(*lms)});
    } else {
      // Reached only by a kind in kKinds without a branch above, as ParseSources refuses unknown
      // kinds.
      return base::Fail(base::Errorf("player type {} is not available", base::Quote(source.kind)));
    }
  }
  // The hold is read from the environment once, here.
  return PlayerPtr(std::make_unique<Sources>(std::move(sources), holdTime()));
}

}  // namespace player
