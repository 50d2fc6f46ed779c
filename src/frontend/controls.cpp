/*
 * Input events are turned into player commands and page switches. Make parses the per-page
 * actions, keeps the page names and builds an input source, either from the given factory or
 * input::Inputs, whose callbacks call back into this object; Attach must follow so that the
 * source's descriptors and a deadline are registered with the loop. Events go to act for the
 * current page, and volume steps are gathered in merger_ and sent as one command when its deadline
 * fires.
 */
#include "frontend/controls.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "input/inputs.h"

namespace frontend {

using visual::Clock;

base::Result<std::unique_ptr<Controls>> Controls::Make(const config::Structure& cfg, const input::SourceFactory& make,
                                                       player::Player& player, Hooks hooks) {
  auto actions = input::ParsePageActions(cfg.Page);
  if (!actions) return base::Fail(actions.error());
  std::unique_ptr<Controls> c(new Controls(player, std::move(hooks)));
  c->actions_ = std::move(*actions);
  for (const config::Page& page : cfg.Page) c->pageNames_.push_back(page.Name);
  // With no inputs configured there is no source, and Attach only stores the loop.
  if (cfg.Input.empty()) return c;

  Controls* self = c.get();
  input::Callbacks callbacks{
      .event = [self](const std::string&, input::Event e) { self->act(e, self->now_); },
      .watch =
          [self](int fd, bool on) {
            if (self->loop_ == nullptr) return;  // Attach watches what is open then
            if (on) {
              self->watch(fd);
            } else {
              self->loop_->Forget(fd);
            }
          },
  };
  // A supplied factory replaces input::Inputs, for example to feed events without devices.
  base::Result<std::unique_ptr<input::Source>> source =
      make ? make(cfg.Input, callbacks) : [&]() -> base::Result<std::unique_ptr<input::Source>> {
    auto inputs = input::Inputs::Make(cfg.Input, callbacks);
    if (!inputs) return base::Fail(inputs.error());
    return std::unique_ptr<input::Source>(std::move(*inputs));
  }();
  if (!source) return base::Fail(source.error());
  c->source_ = std::move(*source);
  return c;
}

Controls::~Controls() = default;

void Controls::Attach(base::Loop& loop) {
  loop_ = &loop;
  if (!source_) return;
  // The descriptors open now; later ones come through `watch`.
  for (int fd : source_->Fds()) watch(fd);
  // The loop wakes at the earlier of the merger's and the source's deadlines; the source is
  // expired only when its own deadline has passed, and the merged volume is sent only when Flush
  // yields points.
  loop.Deadline([this] { return std::min(merger_.Deadline(), source_->NextDeadline()); },
                [this](Clock::time_point now) {
                  now_ = now;
                  if (source_->NextDeadline() <= now) source_->Expire(now);
                  if (const auto points = merger_.Flush(now)) player_.Send({player::Command::Kind::Volume, *points});
                });
}

void Controls::watch(int fd) {
  // now_ is set before Ready so that events raised during the read are timed by act with this
  // wake-up's time.
  auto st = loop_->Watch(fd, EPOLLIN, [this, fd](uint32_t, Clock::time_point now) {
    now_ = now;
    source_->Ready(fd, now);
  });
  if (!st) base::log::Warning("input not watched", {base::log::ErrorField(st.error())});
}

void Controls::act(input::Event event, Clock::time_point now) {
  // A wake hook that returns true swallows the event, so the first input only wakes and does not
  // act.
  if (hooks_.wake && hooks_.wake(now)) return;
  if (page_ >= actions_.size()) return;
  const input::PageActions& on = actions_[page_];
  // Any event other than Cw, Ccw or Click takes the page's hold action.
  const input::Action& a = event == input::Event::Cw      ? on.cw
                           : event == input::Event::Ccw   ? on.ccw
                           : event == input::Event::Click ? on.click
                                                          : on.hold;
  using K = input::Action::Kind;
  using C = player::Command::Kind;
  size_t page = page_;
  switch (a.kind) {
    case K::None: return;
    case K::Volume: merger_.Add(a.step, now); return;
    case K::Pause: player_.Send({C::Pause}); return;
    case K::Play: player_.Send({C::Play}); return;
    case K::Stop: player_.Send({C::Stop}); return;
    case K::Next: player_.Send({C::Next}); return;
    case K::Previous: player_.Send({C::Previous}); return;
    // Page switches wrap: with 3 pages, next from 2 gives 0 and previous from 0 gives (0+3-1)%3=2.
    case K::NextPage: page = (page_ + 1) % actions_.size(); break;
    case K::PreviousPage: page = (page_ + actions_.size() - 1) % actions_.size(); break;
    case K::Page: {
      // The parse checked that the page exists.
      page = 0;
      while (page < pageNames_.size() && pageNames_[page] != a.page) ++page;
      break;
    }
  }
  // show runs only when the page actually changes.
  if (page == page_ || page >= actions_.size()) return;
  page_ = page;
  if (hooks_.show) hooks_.show(page);
}

}  // namespace frontend
