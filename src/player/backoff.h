// The waits between attempts to reach a player that went away: 1 s, doubling
// up to 30 s, back to 1 s once it answers again. An outage is logged once at
// info; the attempts after it at debug.
#pragma once

#include <chrono>
#include <string_view>

#include "base/log.h"

namespace player {

class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLast{30000};

  // The wait before the next attempt; each call doubles the one after it.
  std::chrono::milliseconds Next();
  // An attempt failed: logged at info the first time since the player last
  // answered, at debug after. The wait before the next attempt.
  std::chrono::milliseconds Failed(std::string_view message, base::log::Fields fields);
  // The player answered: the next wait is the first one again, and the next
  // outage is logged at info.
  void Reset() {
    next_ = kFirst;
    reported_ = false;
  }

 private:
  std::chrono::milliseconds next_ = kFirst;
  bool reported_ = false;  // the outage has been logged
};

}  // namespace player
