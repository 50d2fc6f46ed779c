// The waits between attempts to reach a player that went away: 1 s, doubling
// up to 30 s, back to 1 s once it answers again.
#pragma once

#include <chrono>

namespace player {

class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLast{30000};

  // The wait before the next attempt; each call doubles the one after it.
  std::chrono::milliseconds Next();
  // The player answered: the next wait is the first one again.
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace player
