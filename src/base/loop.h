// One event loop on one thread, which the parts of a program register with:
// a descriptor and what to do when it is ready, a deadline and what to do
// when it comes, and work to do after every wake-up. It sleeps in epoll, with
// one timerfd (CLOCK_MONOTONIC, the steady clock's) armed for the earliest
// deadline; the timer is set again only when that deadline moves, so a loop
// whose parts want nothing sleeps without end.
//
// One wake-up: every ready descriptor's handler (in the order epoll reports
// them), then every deadline that has passed (in the order they were added;
// each deadline is asked anew, so a handler that moved it is seen), then the
// after-wake work (in the order added). Then each deadline is asked for the
// next sleep. A deadline that is already past when the loop goes to sleep
// wakes it one millisecond later, so that a mistake cannot spin the loop.
//
// Handlers may watch, change and forget descriptors, add deadlines and stop
// the loop. A descriptor forgotten within a wake-up gets no event from it,
// even if its number is reused at once. The parts must outlive the loop's
// Run; nothing runs once it has returned.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/error.h"

namespace base {

class Loop {
 public:
  using Clock = std::chrono::steady_clock;
  // What epoll reported (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP...) and the
  // instant of the wake-up.
  using Ready = std::function<void(uint32_t events, Clock::time_point now)>;
  // The instant the part must run at next; time_point::max() for never.
  using When = std::function<Clock::time_point()>;
  using Work = std::function<void(Clock::time_point now)>;

  // Makes the epoll set and the timer; a failure is what Run and Watch return.
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Watches `fd` for `events` (epoll flags) and calls `ready` when any comes
  // (errors and hang-ups are always reported). A descriptor already watched
  // gets the new events and handler.
  Status Watch(int fd, uint32_t events, Ready ready);
  // Watches a watched descriptor for other events. A descriptor that was
  // closed and opened again under the same number (and so left the epoll
  // set by itself) is added anew.
  Status Change(int fd, uint32_t events);
  // Stops watching `fd`; call it before closing it, or right after.
  void Forget(int fd);
  bool Watching(int fd) const { return byFd_.contains(fd); }

  // Adds a deadline: `when` is asked before every sleep and after every
  // wake-up; `due` runs once it has come. Without `due` the wake-up alone
  // is the point (the after-wake work does the rest).
  void Deadline(When when, Work due = {});

  // Adds work to do after every wake-up, and once before the first sleep.
  void AfterWake(Work work);

  // Runs until a handler calls Stop; returns its value. Errors are those of
  // the loop's own system calls.
  Result<int> Run();
  // One wake-up: waits at most `timeout` (or, when the earliest deadline
  // comes sooner, until then) and does what is due. True when a descriptor
  // was ready or a deadline came. For tests and tools that step the loop.
  Result<bool> Turn(std::chrono::milliseconds timeout);
  // Makes Run return `value` as soon as the handler that calls this returns:
  // nothing more of this wake-up is done.
  void Stop(int value) { stopped_ = value; }

 private:
  struct Watched {
    int fd;
    uint32_t events;
    Ready ready;
  };
  struct Timed {
    When when;
    Work due;
  };

  Result<bool> step(int timeoutMs);
  bool runDue(Clock::time_point now);
  Status arm(Clock::time_point now);

  int ep_ = -1;
  int timer_ = -1;
  std::optional<Error> broken_;          // the set-up's failure
  std::map<uint64_t, Watched> watched_;  // by serial, the epoll data
  std::map<int, uint64_t> byFd_;         // the serial of each descriptor
  uint64_t serial_ = 0;
  std::vector<Ready> forgotten_;  // handlers forgotten in this wake-up
  std::vector<Timed> deadlines_;
  std::vector<Work> after_;
  Clock::time_point armed_{};  // the instant the timer is set for; {} when unknown
  bool started_ = false;       // the first wake-up's work is done
  std::optional<int> stopped_;
};

}  // namespace base
