#include "frontend/frontend.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "base/text.h"
#include "frontend/cover.h"
#include "frontend/sound.h"
#include "visual/surface.h"

namespace frontend {
namespace {

using visual::Clock;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum Source : uint32_t { kSignal, kTimer, kClockJump, kPlayer, kAudio, kCover, kControls };

timespec toTimespec(std::chrono::nanoseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t);
  return {static_cast<time_t>(s.count()), static_cast<long>((t - s).count())};
}

base::Status setTimer(int timer, int flags, const itimerspec& setting) {
  if (::timerfd_settime(timer, flags, &setting, nullptr) != 0) {
    return base::Fail(base::MakeSyscallError("timerfd_settime", errno));
  }
  return {};
}

// Arms `timer` (CLOCK_MONOTONIC, the clock of steady_clock) for the absolute
// instant `at`; disarms it for time_point::max().
base::Status arm(int timer, Clock::time_point at) {
  itimerspec setting{};
  if (at != Clock::time_point::max()) {
    setting.it_value = toTimespec(at.time_since_epoch());
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) setting.it_value.tv_nsec = 1;  // zero disarms
  }
  return setTimer(timer, TFD_TIMER_ABSTIME, setting);
}

// Arms `timer` (CLOCK_REALTIME) far ahead so that it reports a jump of the
// wall clock by failing its read with ECANCELED.
base::Status watchClock(int timer) {
  itimerspec setting{};
  ::clock_gettime(CLOCK_REALTIME, &setting.it_value);
  setting.it_value.tv_sec += 30 * 24 * 3600;
  return setTimer(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, setting);
}

// Makes the display dark through its quickest path (a picture on a TFT,
// not a call per pixel).
void clear(display::Display& d) {
  visual::Surface blank(d, {}, {});
  const std::vector<uint8_t> dark(static_cast<size_t>(blank.Size().X) * static_cast<size_t>(blank.Size().Y), 0);
  (void)blank.Put(dark);
}

base::Status add(int ep, int fd, uint32_t events, Source source) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u32 = source;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) return base::Fail(base::MakeSyscallError("epoll_ctl", errno));
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Frontend>, SetupError> Frontend::New(const config::Structure& cfg,
                                                                   const VisualFactory& make, player::PlayerPtr player,
                                                                   const input::SourceFactory& inputs) {
  std::unique_ptr<Frontend> f(new Frontend);
  std::map<std::string, size_t> byName;  // index into visuals_
  for (const config::Visual& block : cfg.Visual) {
    if (block.Type == "screensaver") {
      // Not drawn: the loop rests the panels by its settings.
      auto saver = ParseSaver(block);
      if (!saver) {
        return std::unexpected(SetupError{
            "visual setup failed", {{"name", block.Name}, {"type", block.Type}, base::log::ErrorField(saver.error())}});
      }
      f->savers_[block.Name] = *saver;
      continue;
    }
    auto v = make(block);
    if (!v) {
      return std::unexpected(SetupError{
          "visual setup failed", {{"name", block.Name}, {"type", block.Type}, base::log::ErrorField(v.error())}});
    }
    byName[block.Name] = f->visuals_.size();
    // The display's name, as its visual's config gives it.
    std::string displayName;
    if (block.Config && block.Config->contains("display")) displayName = block.Config->at("display");
    f->visuals_.push_back({std::move(*v), std::move(displayName)});
  }
  // Every page must name visuals that exist; the first one is shown.
  for (const config::Page& page : cfg.Page) {
    for (const std::string& name : page.Visual) {
      if (byName.contains(name) || f->savers_.contains(name)) continue;
      return std::unexpected(SetupError{
          "page setup failed", {{"name", page.Name}, {"error", "visual " + base::Quote(name) + " is not available"}}});
    }
  }
  for (const config::Page& page : cfg.Page) {
    Layout& p = f->pages_.emplace_back();
    if (page.Background) {
      auto bg = visual::ParseColor("background", *page.Background);
      if (!bg)
        return std::unexpected(
            SetupError{"page setup failed", {{"name", page.Name}, base::log::ErrorField(bg.error())}});
      p.background = *bg;
    }
    for (const std::string& name : page.Visual) {
      if (auto s = f->savers_.find(name); s != f->savers_.end()) {
        p.saver = &s->second;
        continue;
      }
      const Made* m = &f->visuals_[byName.at(name)];
      if (std::find(p.visuals.begin(), p.visuals.end(), m) == p.visuals.end()) p.visuals.push_back(m);
    }
  }
  // The panels a screensaver rests: every display made that can.
  std::vector<display::rester*> panels;
  if (!f->savers_.empty()) {
    for (const config::Display& block : cfg.Display) {
      auto d = display::Lookup(block.Name);
      auto* r = d ? dynamic_cast<display::rester*>(d->get()) : nullptr;
      if (r == nullptr || std::find(panels.begin(), panels.end(), r) != panels.end()) continue;
      panels.push_back(r);
      f->restingNames_.push_back(block.Name);
    }
  }
  Frontend* self = f.get();
  f->saver_ = std::make_unique<Screensaver>(
      std::move(panels), [self](image::Point by) { self->shiftTo(by); }, Clock::now());
  f->showPage(0);
  if (player == nullptr) {
    auto made = player::New(cfg.Player, Clock::now());
    if (!made) {
      return std::unexpected(
          SetupError{"player setup failed",
                     {{"type", cfg.Player ? cfg.Player->Type : "mpd"}, base::log::ErrorField(made.error())}});
    }
    player = std::move(*made);
  }
  f->player_ = std::move(player);
  auto controls = Controls::Make(cfg, inputs, *f->player_,
                                 {.show = [self](size_t page) { self->switchTo(page); },
                                  .wake = [self](Clock::time_point now) { return self->wake(now); }});
  if (!controls) return std::unexpected(SetupError{"input setup failed", {base::log::ErrorField(controls.error())}});
  f->controls_ = std::move(*controls);
  if (auto failed = f->setUpMedia(cfg)) return std::unexpected(std::move(*failed));
  return f;
}

Frontend::~Frontend() = default;

void Frontend::showPage(size_t index) {
  shown_.clear();
  targets_.clear();
  showing_ = false;
  fresh_ = false;
  if (index >= pages_.size()) return;
  shownPage_ = index;
  fresh_ = true;
  saver_->Use(pages_[index].saver, Clock::now());
  for (const Made* m : pages_[index].visuals) {
    display::Display* d = &m->visual->Target();
    auto t = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.display == d; });
    if (t == targets_.end()) {
      targets_.push_back({d, m->display});
      t = targets_.end() - 1;
    }
    shown_.push_back({m->visual.get(), static_cast<size_t>(t - targets_.begin())});
  }
}

void Frontend::paintBackground() {
  // Per panel, what the page's visuals cover of it; the rest is painted, so
  // nothing drawn before the page (the splash, another page) shows around
  // its windows.
  struct Panel {
    display::Display* root;
    std::vector<image::Rectangle> bare;  // not covered by any visual
    std::vector<size_t> targets;         // the page's displays on it
  };
  std::vector<Panel> panels;
  for (const Shown& s : shown_) {
    const visual::Placement p = visual::Place(s.visual->Target());
    auto it = std::find_if(panels.begin(), panels.end(), [&](const Panel& q) { return q.root == p.root; });
    if (it == panels.end()) {
      panels.push_back({p.root, {p.root->Bounds()}, {}});
      it = panels.end() - 1;
    }
    it->targets.push_back(s.target);
    // Takes the covered area out of every bare rectangle: what is left of
    // one is up to four bands around it.
    std::vector<image::Rectangle> left;
    for (const image::Rectangle& r : it->bare) {
      const image::Rectangle c = r.Intersect(p.area);
      if (c.Empty()) {
        left.push_back(r);
        continue;
      }
      const image::Rectangle bands[] = {
          image::Rect(r.Min.X, r.Min.Y, r.Max.X, c.Min.Y), image::Rect(r.Min.X, c.Max.Y, r.Max.X, r.Max.Y),
          image::Rect(r.Min.X, c.Min.Y, c.Min.X, c.Max.Y), image::Rect(c.Max.X, c.Min.Y, r.Max.X, c.Max.Y)};
      for (const image::Rectangle& b : bands) {
        if (!b.Empty()) left.push_back(b);
      }
    }
    it->bare = std::move(left);
  }
  const visual::RGB bg = pages_[shownPage_].background;
  for (const Panel& p : panels) {
    if (p.bare.empty()) continue;
    for (const image::Rectangle& r : p.bare) visual::Fill(*p.root, r, bg);
    for (size_t t : p.targets) targets_[t].drawn = true;
  }
}

bool Frontend::wake(Clock::time_point now) {
  const bool woke = saver_->Input(now);
  if (woke) restingChanged();
  return woke;
}

void Frontend::restingChanged() {
  // A change of the glass without a refresh: the watchers look again.
  if (refreshed) {
    for (const std::string& name : restingNames_) refreshed(name);
  }
}

void Frontend::shiftTo(image::Point by) {
  // The page is drawn again at its new place on cleared displays.
  visual::SetShift({0, 0});
  for (Target& t : targets_) {
    clear(*t.display);
    t.drawn = true;
  }
  visual::SetShift(by);
  showing_ = false;
}

void Frontend::switchTo(size_t index) {
  // The displays the page leaves are cleared, so that none keeps showing
  // what belongs to a page no longer shown.
  // Those on a panel the new page draws on get its background instead.
  std::vector<Target> left = std::move(targets_);
  showPage(index);
  std::vector<display::Display*> panels;
  for (const Shown& s : shown_) panels.push_back(visual::Place(s.visual->Target()).root);
  for (Target& old : left) {
    if (std::find(panels.begin(), panels.end(), visual::Place(*old.display).root) != panels.end()) continue;
    clear(*old.display);
    old.drawn = true;
    targets_.push_back(old);
  }
}

void Frontend::Render() {
  visual::Context ctx{player_->Current(), Clock::now(), std::chrono::system_clock::now(), audio()};
  ctx.soundLeads = soundLeads();
  last_ = ctx.now;
  if (fresh_) {
    paintBackground();
    fresh_ = false;
  }
  if (!showing_) {
    for (const Shown& s : shown_) s.visual->Show();
    showing_ = true;
  }
  for (const Shown& s : shown_) {
    if (s.visual->Render(ctx)) targets_[s.target].drawn = true;
  }
  for (Target& t : targets_) {
    if (!t.drawn) continue;
    t.drawn = false;
    if (auto st = t.display->Refresh(); !st) {
      // Logged once until the display works again.
      if (!t.failing)
        base::log::Warning("display refresh failed", {{"display", t.name}, base::log::ErrorField(st.error())});
      t.failing = true;
      continue;
    }
    t.failing = false;
    if (refreshed) refreshed(t.name);
  }
}

Clock::time_point Frontend::nextChange() const {
  visual::Context ctx{player_->Current(), last_, std::chrono::system_clock::now(), audio()};
  ctx.soundLeads = soundLeads();
  Clock::time_point next = std::min({player_->Deadline(), controls_->Deadline(), saver_->Deadline()});
  if (sound_) next = std::min(next, sound_->Deadline());
  // Each visual's latest acceptable moment: one with slack then wakes with
  // another that is due within it.
  for (const Shown& s : shown_) {
    const Clock::time_point due = s.visual->NextChange(ctx);
    if (due != Clock::time_point::max()) next = std::min(next, due + s.visual->Slack());
  }
  // A visual that asks for a moment already past gets the next millisecond,
  // so that a mistake there cannot spin the loop.
  if (next != Clock::time_point::max() && next <= last_) next = last_ + std::chrono::milliseconds(1);
  return next;
}

base::Result<int> Frontend::Run(const sigset_t& signals) {
  Fd ep(::epoll_create1(EPOLL_CLOEXEC));
  Fd sig(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  Fd wall(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  for (const Fd* fd : {&ep, &sig, &timer, &wall}) {
    if (fd->get() < 0) return base::Fail(base::MakeSyscallError("event loop set-up", errno));
  }
  if (auto st = add(ep.get(), sig.get(), EPOLLIN, kSignal); !st) return base::Fail(st.error());
  if (auto st = add(ep.get(), timer.get(), EPOLLIN, kTimer); !st) return base::Fail(st.error());
  if (auto st = add(ep.get(), wall.get(), EPOLLIN, kClockJump); !st) return base::Fail(st.error());
  if (auto st = watchClock(wall.get()); !st) return base::Fail(st.error());
  if (sound_ && sound_->Fd() >= 0) {
    if (auto st = add(ep.get(), sound_->Fd(), EPOLLIN, kAudio); !st) return base::Fail(st.error());
  }
  if (covers_) {
    if (auto st = add(ep.get(), covers_->Fd(), EPOLLIN, kCover); !st) return base::Fail(st.error());
  }
  if (controls_->Fd() >= 0) {
    if (auto st = add(ep.get(), controls_->Fd(), EPOLLIN, kControls); !st) return base::Fail(st.error());
  }

  int playerFd = -1;
  // Registers the player's descriptor for what it waits for now. A closed
  // descriptor has left the epoll set by itself, and a new one may have the
  // same number, so an unknown one is added.
  auto watchPlayer = [&]() -> base::Status {
    const int fd = player_->Fd();
    if (playerFd >= 0 && fd != playerFd) (void)::epoll_ctl(ep.get(), EPOLL_CTL_DEL, playerFd, nullptr);
    playerFd = fd;
    if (fd < 0) return {};
    epoll_event ev{};
    ev.events = player_->Events();
    ev.data.u32 = kPlayer;
    if (::epoll_ctl(ep.get(), EPOLL_CTL_MOD, fd, &ev) == 0) return {};
    if (errno == ENOENT && ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return {};
    return base::Fail(base::MakeSyscallError("epoll_ctl", errno));
  };

  if (player_->Deadline() <= Clock::now()) (void)player_->Advance(0, Clock::now());
  if (auto st = watchPlayer(); !st) return base::Fail(st.error());
  followMedia(Clock::now());
  Render();
  Clock::time_point armed{};
  for (;;) {
    const Clock::time_point next = nextChange();
    if (next != armed) {
      if (auto st = arm(timer.get(), next); !st) return base::Fail(st.error());
      armed = next;
    }
    epoll_event events[8];
    const int n = ::epoll_wait(ep.get(), events, 8, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::MakeSyscallError("epoll_wait", errno));
    }
    uint32_t playerEvents = 0;
    bool controlsReady = false;
    for (int i = 0; i < n; ++i) {
      switch (events[i].data.u32) {
        case kSignal: {
          signalfd_siginfo info{};
          if (::read(sig.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
          }
          break;
        }
        case kTimer:
          // A fired timer is disarmed; arming it again below also clears its
          // expiration count, so it need not be read (one system call less
          // per wake-up).
          armed = {};
          break;
        case kClockJump: {
          // The wall clock was set: clocks redraw with the next render.
          uint64_t expirations = 0;
          (void)!::read(wall.get(), &expirations, sizeof expirations);
          if (auto st = watchClock(wall.get()); !st) return base::Fail(st.error());
          break;
        }
        case kPlayer: playerEvents = events[i].events; break;
        case kAudio: sound_->Read(Clock::now()); break;
        case kCover: covers_->Deliver(); break;
        case kControls: controlsReady = true; break;
        default: break;
      }
    }
    const Clock::time_point now = Clock::now();
    bool advanced = playerEvents != 0 || now >= player_->Deadline();
    if (advanced) (void)player_->Advance(playerEvents, now);
    // Commands from the input are written as the player's descriptor allows.
    advanced |= controls_->Advance(controlsReady, now);
    if (advanced) {
      if (auto st = watchPlayer(); !st) return base::Fail(st.error());
    }
    const bool resting = saver_->Resting();
    saver_->Advance(player_->Current(), now, sounding(now));
    if (saver_->Resting() != resting) restingChanged();
    followMedia(now);
    Render();
  }
}

}  // namespace frontend
