#include "frontend/controls.h"

#include <sys/epoll.h>
#include <unistd.h>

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
  if (cfg.Input.empty()) return c;

  c->ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (c->ep_ < 0) return base::Fail(base::MakeSyscallError("epoll_create1", errno));
  Controls* self = c.get();
  input::Callbacks callbacks{
      .event = [self](const std::string&, input::Event e) { self->act(e, self->now_); },
      .watch =
          [self](int fd, bool on) {
            if (!on) {
              (void)::epoll_ctl(self->ep_, EPOLL_CTL_DEL, fd, nullptr);
              return;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (::epoll_ctl(self->ep_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST) {
              base::log::Warning("input not watched",
                                 {base::log::ErrorField(base::MakeSyscallError("epoll_ctl", errno))});
            }
          },
  };
  base::Result<std::unique_ptr<input::Source>> source =
      make ? make(cfg.Input, callbacks) : [&]() -> base::Result<std::unique_ptr<input::Source>> {
    auto inputs = input::Inputs::Make(cfg.Input, callbacks);
    if (!inputs) return base::Fail(inputs.error());
    return std::unique_ptr<input::Source>(std::move(*inputs));
  }();
  if (!source) return base::Fail(source.error());
  c->source_ = std::move(*source);
  // The descriptors open now; later ones come through `watch`.
  for (int fd : c->source_->Fds()) callbacks.watch(fd, true);
  return c;
}

Controls::~Controls() {
  source_.reset();  // its `watch` calls need ep_
  if (ep_ >= 0) ::close(ep_);
}

Clock::time_point Controls::Deadline() const {
  Clock::time_point next = merger_.Deadline();
  if (source_) next = std::min(next, source_->NextDeadline());
  return next;
}

bool Controls::Advance(bool readable, Clock::time_point now) {
  now_ = now;
  sent_ = false;
  if (readable && source_) {
    epoll_event events[8];
    const int n = ::epoll_wait(ep_, events, 8, 0);
    for (int i = 0; i < n; ++i) source_->Ready(events[i].data.fd, now);
  }
  if (source_ && source_->NextDeadline() <= now) source_->Expire(now);
  if (const auto points = merger_.Flush(now)) send({player::Command::Kind::Volume, *points});
  return sent_;
}

void Controls::send(const player::Command& command) {
  player_.Send(command);
  sent_ = true;
}

void Controls::act(input::Event event, Clock::time_point now) {
  if (hooks_.wake && hooks_.wake(now)) return;
  if (page_ >= actions_.size()) return;
  const input::PageActions& on = actions_[page_];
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
    case K::Pause: send({C::Pause}); return;
    case K::Play: send({C::Play}); return;
    case K::Stop: send({C::Stop}); return;
    case K::Next: send({C::Next}); return;
    case K::Previous: send({C::Previous}); return;
    case K::NextPage: page = (page_ + 1) % actions_.size(); break;
    case K::PreviousPage: page = (page_ + actions_.size() - 1) % actions_.size(); break;
    case K::Page: {
      // The parse checked that the page exists.
      page = 0;
      while (page < pageNames_.size() && pageNames_[page] != a.page) ++page;
      break;
    }
  }
  if (page == page_ || page >= actions_.size()) return;
  page_ = page;
  if (hooks_.show) hooks_.show(page);
}

}  // namespace frontend
