#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "hardware/linux/backend.h"

namespace hardware::linux {
namespace {

constexpr int64_t kBillion = 1'000'000'000;

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kBillion + static_cast<int64_t>(ts.tv_nsec);
}

// Below this a sleep costs more than it waits: spin on the clock instead.
constexpr int64_t kSpinBelow = 50'000;

class Monotonic : public Clock {
 public:
  // Waits between panel commands should not be stretched by the default 50 µs
  // timer slack of the process.
  Monotonic() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(MonotonicNanos()); }

  void Sleep(std::chrono::nanoseconds d) override {
    const int64_t wait = d.count();
    if (wait <= 0) return;
    const int64_t deadline = MonotonicNanos() + wait;
    if (wait < kSpinBelow) {
      while (MonotonicNanos() < deadline) {
      }
      return;
    }
    // An absolute deadline: interruptions and late wake-ups do not add up.
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kBillion);
    ts.tv_nsec = static_cast<long>(deadline % kBillion);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& RealClock() {
  // Never destroyed: backends and the pins they made may outlive other statics.
  static auto* clock = new Monotonic;
  return *clock;
}

}  // namespace hardware::linux
