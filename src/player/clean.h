// Text from a source is hostile until checked: it reaches the glass and the
// terminal only through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace player {

// The most a tag may take, in bytes; a longer one is cut.
inline constexpr size_t kMaxTag = 1024;

// `text` as valid UTF-8 of at most `max` bytes, cut at a character's end:
// invalid bytes become U+FFFD, control characters (C0, DEL, C1, line breaks
// and tabs among them) a space.
std::string Clean(std::string_view text, size_t max = kMaxTag);

}  // namespace player
