#include "base/loop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace base {
namespace {

// The epoll data of the timer; descriptors get serials from 1.
constexpr uint64_t kTimer = 0;

timespec toTimespec(std::chrono::nanoseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t);
  return {static_cast<time_t>(s.count()), static_cast<long>((t - s).count())};
}

}  // namespace

Loop::Loop()
    : ep_(::epoll_create1(EPOLL_CLOEXEC)), timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (ep_ < 0 || timer_ < 0) {
    broken_ = MakeSyscallError("event loop set-up", errno);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kTimer;
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, timer_, &ev) != 0) broken_ = MakeSyscallError("epoll_ctl", errno);
}

Loop::~Loop() {
  if (timer_ >= 0) ::close(timer_);
  if (ep_ >= 0) ::close(ep_);
}

Status Loop::Watch(int fd, uint32_t events, Ready ready) {
  if (broken_) return Fail(*broken_);
  if (byFd_.contains(fd)) Forget(fd);
  const uint64_t serial = ++serial_;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = serial;
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // A descriptor closed without being forgotten, whose number came back:
    // the set still knows the old one.
    if (errno != EEXIST || ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) != 0) {
      return Fail(MakeSyscallError("epoll_ctl", errno));
    }
  }
  watched_.emplace(serial, Watched{fd, events, std::move(ready)});
  byFd_[fd] = serial;
  return {};
}

Status Loop::Change(int fd, uint32_t events) {
  const auto at = byFd_.find(fd);
  if (at == byFd_.end()) return Fail(Errorf("event loop: descriptor {} is not watched", fd));
  Watched& w = watched_.at(at->second);
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = at->second;
  if (::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) != 0 &&
      (errno != ENOENT || ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0)) {
    return Fail(MakeSyscallError("epoll_ctl", errno));
  }
  w.events = events;
  return {};
}

void Loop::Forget(int fd) {
  const auto at = byFd_.find(fd);
  if (at == byFd_.end()) return;
  // A closed descriptor has left the set by itself.
  (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
  // The handler may be the one running: it is dropped once the wake-up is over.
  auto node = watched_.extract(at->second);
  forgotten_.push_back(std::move(node.mapped().ready));
  byFd_.erase(at);
}

void Loop::Deadline(When when, Work due) { deadlines_.push_back({std::move(when), std::move(due)}); }

void Loop::AfterWake(Work work) { after_.push_back(std::move(work)); }

bool Loop::runDue(Clock::time_point now) {
  bool any = false;
  // By index: a handler may add deadlines.
  for (size_t i = 0; i < deadlines_.size(); ++i) {
    if (deadlines_[i].when() > now) continue;
    any = true;
    if (deadlines_[i].due) deadlines_[i].due(now);
  }
  return any;
}

Status Loop::arm(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (const Timed& t : deadlines_) next = std::min(next, t.when());
  if (next != Clock::time_point::max() && next <= now) next = now + std::chrono::milliseconds(1);
  if (next == armed_) return {};
  itimerspec setting{};  // zero: disarmed
  if (next != Clock::time_point::max()) {
    setting.it_value = toTimespec(next.time_since_epoch());
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) setting.it_value.tv_nsec = 1;
  }
  if (::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
    return Fail(MakeSyscallError("timerfd_settime", errno));
  }
  armed_ = next;
  return {};
}

Result<bool> Loop::step(int timeoutMs) {
  if (broken_) return Fail(*broken_);
  if (!started_) {
    started_ = true;
    const Clock::time_point now = Clock::now();
    runDue(now);
    for (size_t i = 0; i < after_.size(); ++i) after_[i](now);
    if (stopped_) return true;
  }
  if (auto st = arm(Clock::now()); !st) return Fail(st.error());
  epoll_event events[16];
  const int n = ::epoll_wait(ep_, events, 16, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return false;
    return Fail(MakeSyscallError("epoll_wait", errno));
  }
  const Clock::time_point now = Clock::now();
  bool woke = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kTimer) {
      // A fired timer is disarmed; arming it again also clears its
      // expiration count, so it need not be read (one system call less per
      // wake-up).
      armed_ = {};
      continue;
    }
    const auto at = watched_.find(events[i].data.u64);
    if (at == watched_.end()) continue;  // forgotten by an earlier handler
    woke = true;
    at->second.ready(events[i].events, now);
    if (stopped_) {
      forgotten_.clear();
      return woke;
    }
  }
  woke |= runDue(now);
  if (n == 0 && !woke) return false;  // a Turn's time ran out
  for (size_t i = 0; i < after_.size(); ++i) after_[i](now);
  forgotten_.clear();
  return woke;
}

Result<int> Loop::Run() {
  stopped_.reset();
  while (!stopped_) {
    if (auto r = step(-1); !r) return Fail(r.error());
  }
  return *stopped_;
}

Result<bool> Loop::Turn(std::chrono::milliseconds timeout) { return step(static_cast<int>(timeout.count())); }

}  // namespace base
