#include "frontend/sound.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "frontend/cover.h"
#include "frontend/frontend.h"
#include "player/address.h"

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

Sound::Sound(audio::SourcePtr source, std::string where)
    : source_(std::move(source)), where_(std::move(where)), ep_(::epoll_create1(EPOLL_CLOEXEC)) {}

Sound::~Sound() {
  source_->Close();
  if (ep_ >= 0) ::close(ep_);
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

// Puts the source's descriptors, and only them, in the epoll set. A closed
// descriptor has left it by itself; one that stays is deleted and added anew.
void Sound::watch() {
  if (ep_ < 0) return;
  for (const pollfd& p : source_->Fds()) (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, p.fd, nullptr);
  // Whatever the set still holds (a descriptor number reused by the source
  // after its old one closed was deleted above) is gone now; the set is
  // rebuilt from the source's list.
  uint32_t i = 0;
  for (const pollfd& p : source_->Fds()) {
    epoll_event ev{};
    ev.events = uint32_t(p.events);
    ev.data.u32 = i++;
    (void)::epoll_ctl(ep_, EPOLL_CTL_ADD, p.fd, &ev);
  }
}

void Sound::Read(audio::Clock::time_point now) {
  if (!source_->IsOpen()) return;
  // What epoll saw of each descriptor, in the source's order.
  std::array<pollfd, 8> revents{};
  const auto fds = source_->Fds();
  const size_t n = std::min(fds.size(), revents.size());
  std::copy_n(fds.begin(), n, revents.begin());
  std::array<epoll_event, 8> events{};
  const int got = ep_ >= 0 ? ::epoll_wait(ep_, events.data(), int(events.size()), 0) : 0;
  for (int i = 0; i < got; ++i) {
    if (events[size_t(i)].data.u32 < n) revents[events[size_t(i)].data.u32].revents = short(events[size_t(i)].events);
  }
  auto r = source_->Read(analyser_, now, std::span<const pollfd>(revents.data(), n));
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
    auto address = player::ParseAddress(cfg.Player ? cfg.Player->Host.value_or("") : "",
                                        cfg.Player ? cfg.Player->Password.value_or("") : "", std::getenv("MPD_HOST"),
                                        std::getenv("MPD_PORT"));
    if (!address) return SetupError{"player setup failed", {{"type", "mpd"}, base::log::ErrorField(address.error())}};
    covers_ = std::make_unique<Covers>(std::move(*address), std::move(covers));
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
  if (covers_ && s.connected) covers_->Follow(s);
}

const audio::Analyser* Frontend::audio() const { return sound_ ? sound_->Audio() : nullptr; }

bool Frontend::soundLeads() const { return sound_ && sound_->Leads(); }

bool Frontend::sounding(visual::Clock::time_point now) const { return sound_ && sound_->Sounding(now); }

}  // namespace frontend
