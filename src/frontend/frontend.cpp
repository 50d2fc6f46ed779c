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
#include "player/sources.h"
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

base::Status setTimer(int timer, int flags, const itimerspec& setting) {
  if (::timerfd_settime(timer, flags, &setting, nullptr) != 0) {
    return base::Fail(base::MakeSyscallError("timerfd_settime", errno));
  }
  return {};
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
  (void)blank.Put(dark, {0, 0});
}

}  // namespace

std::expected<std::unique_ptr<Frontend>, SetupError> Frontend::New(const config::Structure& cfg,
                                                                   const VisualFactory& make, player::PlayerPtr player,
                                                                   const input::SourceFactory& inputs) {
  std::unique_ptr<Frontend> f(new Frontend);
  f->loop_ = std::make_unique<base::Loop>();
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
    const auto failed = [&](const base::Error& e) {
      return std::unexpected(SetupError{"player setup failed",
                                        {{"type", cfg.Player ? cfg.Player->Type : "mpd"}, base::log::ErrorField(e)}});
    };
    // Read once, for the player and the covers.
    auto mpd = player::MpdAddress(cfg.Player);
    if (!mpd) return failed(mpd.error());
    f->mpd_ = std::move(*mpd);
    auto made = player::New(cfg.Player, *f->mpd_, Clock::now());
    if (!made) return failed(made.error());
    player = std::move(*made);
  }
  f->player_ = std::move(player);
  auto controls = Controls::Make(cfg, inputs, *f->player_,
                                 {.show = [self](size_t page) { self->switchTo(page); },
                                  .wake = [self](Clock::time_point now) { return self->wake(now); }});
  if (!controls) return std::unexpected(SetupError{"input setup failed", {base::log::ErrorField(controls.error())}});
  f->controls_ = std::move(*controls);
  if (auto failed = f->setUpMedia(cfg)) return std::unexpected(std::move(*failed));
  // The parts wake the loop themselves; after every wake-up the page is
  // brought up to date, last.
  f->player_->Attach(*f->loop_);
  f->controls_->Attach(*f->loop_);
  if (f->sound_) f->sound_->Attach(*f->loop_);
  if (f->covers_) f->covers_->Attach(*f->loop_);
  f->loop_->Deadline([self] { return self->saver_->Deadline(); });
  f->loop_->Deadline([self] { return self->visualsDue(); });
  f->loop_->AfterWake([self](Clock::time_point now) { self->settle(now); });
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
  for (Target& t : targets_) {
    clear(*t.display);
    t.drawn = true;
  }
  shift_ = by;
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
  ctx.shift = shift_;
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

Clock::time_point Frontend::visualsDue() const {
  visual::Context ctx{player_->Current(), last_, std::chrono::system_clock::now(), audio()};
  ctx.soundLeads = soundLeads();
  Clock::time_point next = Clock::time_point::max();
  // Each visual's latest acceptable moment: one with slack then wakes with
  // another that is due within it.
  for (const Shown& s : shown_) {
    const Clock::time_point due = s.visual->NextChange(ctx);
    if (due != Clock::time_point::max()) next = std::min(next, due + s.visual->Slack());
  }
  return next;
}

void Frontend::settle(Clock::time_point now) {
  const bool resting = saver_->Resting();
  saver_->Advance(player_->Current(), now, sounding(now));
  if (saver_->Resting() != resting) restingChanged();
  followMedia(now);
  Render();
}

base::Result<int> Frontend::Run(const sigset_t& signals) {
  Fd sig(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  Fd wall(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  for (const Fd* fd : {&sig, &wall}) {
    if (fd->get() < 0) return base::Fail(base::MakeSyscallError("event loop set-up", errno));
  }
  base::Loop& loop = *loop_;
  auto watched = [&]() -> base::Status {
    if (auto st = loop.Watch(sig.get(), EPOLLIN,
                             [&](uint32_t, Clock::time_point) {
                               signalfd_siginfo info{};
                               if (::read(sig.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                                 loop.Stop(static_cast<int>(info.ssi_signo));
                               }
                             });
        !st) {
      return st;
    }
    // The wall clock was set: clocks redraw with the render that follows.
    if (auto st = loop.Watch(wall.get(), EPOLLIN,
                             [&](uint32_t, Clock::time_point) {
                               uint64_t expirations = 0;
                               (void)!::read(wall.get(), &expirations, sizeof expirations);
                               if (auto st = watchClock(wall.get()); !st) {
                                 base::log::Warning("clock not watched", {base::log::ErrorField(st.error())});
                               }
                             });
        !st) {
      return st;
    }
    return watchClock(wall.get());
  }();
  base::Result<int> result = watched ? loop.Run() : base::Result<int>(base::Fail(watched.error()));
  loop.Forget(sig.get());
  loop.Forget(wall.get());
  return result;
}

}  // namespace frontend
