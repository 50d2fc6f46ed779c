// Runs a player connection as the event loop does, for the tests of MPD.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "player/player.h"

namespace playertest {

// Drives the player as the event loop does (its descriptor and deadline)
// until `done` holds or `limit` has passed.
inline bool drive(player::Connection& p, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = player::Clock::now() + limit;
  while (!done()) {
    const auto now = player::Clock::now();
    if (now >= end) return false;
    const auto wake = std::min(p.Deadline(), end);
    // A deadline already past polls without waiting (a negative timeout
    // would wait for ever).
    const int timeout =
        static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    pollfd pfd{p.Fd(), static_cast<short>(p.Events()), 0};
    if (::poll(&pfd, p.Fd() >= 0 ? 1 : 0, timeout) < 0) return false;
    // poll and epoll share the values of IN, OUT, ERR and HUP.
    p.Advance(static_cast<uint32_t>(pfd.revents), player::Clock::now());
  }
  return true;
}

}  // namespace playertest
