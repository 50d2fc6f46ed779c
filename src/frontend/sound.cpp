#include "frontend/sound.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "frontend/cover.h"
#include "frontend/frontend.h"
#include "player/sources.h"

namespace frontend {

base::Result<std::unique_ptr<Sound>> Sound::New(const std::optional<config::Audio>& cfg) {
  audio::Settings s;
  s.path = kDefaultFifo;
  if (cfg) {
    auto parsed = audio::Parse(*cfg);
    if (!parsed) return base::Fail(parsed.error());
    s = *parsed;
  }
  return std::make_unique<Sound>(audio::NewSource(s), s.path);
}

Sound::Sound(audio::SourcePtr source, std::string where) : source_(std::move(source)), where_(std::move(where)) {}

Sound::~Sound() {
  source_->Close();
  watch();
}

void Sound::Attach(base::Loop& loop) {
  loop_ = &loop;
  loop.Deadline([this] { return Deadline(); });
  loop.AfterWake([this](audio::Clock::time_point now) {
    if (pending_) Read(now);
  });
  watch();
}

audio::Clock::time_point Sound::Deadline() const {
  if (!wanted_) return audio::Clock::time_point::max();
  if (source_->IsOpen()) return source_->Polled() ? nextRead_ : audio::Clock::time_point::max();
  return retry_;
}

bool Sound::Sounding(audio::Clock::time_point now) const {
  return source_->Leads() && source_->IsOpen() && moved_ != audio::Clock::time_point{} &&
         now < moved_ + period_ + audio::Analyser::kStale;
}

void Sound::Want(bool wanted, audio::Clock::time_point now, audio::Clock::duration period) {
  if (!wanted) {
    // Closed at once and tried again at once the next time: a pause is not a failure.
    if (source_->IsOpen()) close();
    wanted_ = false;
    retry_ = {};
    return;
  }
  wanted_ = true;
  period_ = period;
  if (!source_->IsOpen() && now >= retry_ && open(now)) nextRead_ = now;
  // Without descriptors: read on the frame grid, so each frame drawn has
  // the latest sound.
  if (source_->IsOpen() && source_->Polled() && now >= nextRead_) {
    Read(now);
    nextRead_ = now + period_;
  }
}

// Shared memory is looked for at least once a second: a missing ring costs
// one failed open, and the meters come soon after the first sound.
void Sound::retryLater(audio::Clock::time_point now) {
  const audio::Clock::duration wait = backoff_.Next();
  retry_ = now + (source_->Polled() ? std::min<audio::Clock::duration>(wait, kPolledRetry) : wait);
}

bool Sound::open(audio::Clock::time_point now) {
  if (auto st = source_->Open(analyser_); !st) {
    // Logged once until it opens again; tried again with back-off.
    if (!failing_) {
      base::log::Warning("audio source unavailable", {{"source", where_}, base::log::ErrorField(st.error())});
    }
    failing_ = true;
    retryLater(now);
    return false;
  }
  if (failing_) base::log::Info("audio source available", {{"source", where_}});
  failing_ = false;
  backoff_.Reset();
  watch();
  return true;
}

void Sound::close() {
  source_->Close();
  watch();
}

// Puts the source's descriptors, and only them, in the loop. The old ones
// are forgotten right after the source closed them, before another part can
// get their numbers.
void Sound::watch() {
  if (loop_ == nullptr) return;
  for (int fd : watched_) loop_->Forget(fd);
  watched_.clear();
  ready_.clear();
  pending_ = false;
  if (!source_->IsOpen()) return;
  for (const pollfd& p : source_->Fds()) {
    const size_t at = ready_.size();
    ready_.push_back({p.fd, p.events, 0});
    auto st = loop_->Watch(p.fd, uint32_t(p.events), [this, at](uint32_t events, audio::Clock::time_point) {
      if (at < ready_.size()) ready_[at].revents = short(events);
      pending_ = true;
    });
    if (!st) {
      base::log::Warning("audio source not watched", {{"source", where_}, base::log::ErrorField(st.error())});
      continue;
    }
    watched_.push_back(p.fd);
  }
}

void Sound::Read(audio::Clock::time_point now) {
  pending_ = false;
  if (!source_->IsOpen()) return;
  auto r = source_->Read(analyser_, now, ready_);
  for (pollfd& p : ready_) p.revents = 0;
  if (!r) {
    // The source is lost (the device went away): closed, tried again later.
    if (!failing_) base::log::Warning("audio source lost", {{"source", where_}, base::log::ErrorField(r.error())});
    failing_ = true;
    close();
    retryLater(now);
    return;
  }
  if (r->fdsChanged) watch();
  if (r->frames > 0) moved_ = now;
}

// The front end's side of the sound and the covers.

std::optional<SetupError> Frontend::setUpMedia(const config::Structure& cfg) {
  // Only visuals on a page can ever be shown; visuals_ is in file order.
  bool hears = false;
  std::vector<visual::CoverTarget*> covers;
  for (const Made& m : visuals_) {
    const bool paged = std::any_of(pages_.begin(), pages_.end(), [&](const Layout& p) {
      return std::find(p.visuals.begin(), p.visuals.end(), &m) != p.visuals.end();
    });
    if (!paged) continue;
    hears = hears || m.visual->Hears();
    if (visual::CoverTarget* c = m.visual->Cover()) covers.push_back(c);
  }
  // The tap (or squeezelite) also tells the screensaver that something
  // plays, whoever plays it.
  const bool leading = cfg.Audio && (cfg.Audio->Type == "tap" || cfg.Audio->Type == "squeezelite");
  watchSound_ = leading && !savers_.empty();
  if (hears || watchSound_) {
    auto made = Sound::New(cfg.Audio);
    if (!made) {
      return SetupError{"audio setup failed",
                        {{"type", cfg.Audio ? cfg.Audio->Type : "fifo"}, base::log::ErrorField(made.error())}};
    }
    sound_ = std::move(*made);
  }
  if (!covers.empty()) {
    // MPD's covers from MPD, when it is one of the sources (at the player's
    // address, read here only when the player was handed over); the
    // others' as they give them.
    if (!mpd_) {
      auto address = player::MpdAddress(cfg.Player);
      if (!address) return SetupError{"player setup failed", {{"type", "mpd"}, base::log::ErrorField(address.error())}};
      mpd_ = std::move(*address);
    }
    covers_ = std::make_unique<Covers>(*mpd_, std::move(covers));
  }
  return std::nullopt;
}

void Frontend::followMedia(visual::Clock::time_point now) {
  const player::State& s = player_->Current();
  if (sound_) {
    bool hears = false;
    visual::Clock::duration period = kSoundWatch;
    for (const Shown& v : shown_) {
      if (!v.visual->Hears()) continue;
      hears = true;
      period = std::min(period, v.visual->FramePeriod());
    }
    if (sound_->Leads()) {
      // The sound is read whatever the player says; for the screensaver
      // alone, slowly.
      sound_->Want(hears || watchSound_, now, period);
    } else {
      sound_->Want(hears && s.state == player::PlayState::Play, now);
    }
  }
  // A player that is away keeps its cover until it is back; a source shown
  // in its place, away or not, never shows the last one's.
  if (covers_ && (s.connected || (!coverSource_.empty() && s.source != coverSource_))) {
    covers_->Follow(s);
    coverSource_ = s.source;
  }
}

const audio::Analyser* Frontend::audio() const { return sound_ ? sound_->Audio() : nullptr; }

bool Frontend::soundLeads() const { return sound_ && sound_->Leads(); }

bool Frontend::sounding(visual::Clock::time_point now) const { return sound_ && sound_->Sounding(now); }

}  // namespace frontend
