/*
 * Computes the retry waits for a player connection, and logs only the first failure of an outage
 * at info.
 */
#include "player/backoff.h"

#include <algorithm>
#include <utility>

namespace player {

// Returns the current wait, then doubles it up to kLast: 1 s, 2, 4, 8, 16, 30, 30 and so on.
std::chrono::milliseconds Backoff::Next() {
  const auto wait = next_;
  next_ = std::min(next_ * 2, kLast);
  return wait;
}

std::chrono::milliseconds Backoff::Failed(std::string_view message, base::log::Fields fields) {
  if (!reported_) {
    base::log::Info(message, std::move(fields));
    reported_ = true;
  } else {
    base::log::Debug(message, std::move(fields));
  }
  return Next();
}

}  // namespace player
