#include "player/backoff.h"

#include <algorithm>

namespace player {

std::chrono::milliseconds Backoff::Next() {
  const auto wait = next_;
  next_ = std::min(next_ * 2, kLast);
  return wait;
}

}  // namespace player
