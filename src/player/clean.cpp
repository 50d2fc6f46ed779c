/*
 * Makes untrusted text safe to show.
 */
#include "player/clean.h"

#include "base/text.h"

namespace player {

std::string Clean(std::string_view text, size_t max) {
  std::string out;
  out.reserve(std::min(text.size(), max));
  while (!text.empty()) {
    auto [r, n] = base::DecodeRune(text);
    text.remove_prefix(n);
    // Control characters from C0, DEL and C1 are replaced by a space.
    if (r < 0x20 || (r >= 0x7f && r < 0xa0)) r = U' ';
    const size_t before = out.size();
    base::AppendRune(out, r);
    // A character that would pass `max` is dropped whole, and nothing after it is kept. With max
    // 4, "abcé" becomes "abc".
    if (out.size() > max) {
      out.resize(before);
      break;
    }
  }
  return out;
}

}  // namespace player
