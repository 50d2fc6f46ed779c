// What the two bench tools share: the greeting they paint, and the plain
// logger whose fatal exit ends them.
#pragma once

#include <string>
#include <string_view>

#include "image/image.h"

namespace probe {

// The line both tools paint: 18 glyphs, 126 pixels wide.
inline constexpr std::string_view Greeting = "hardware:: says hi";

// Paints Greeting in the 7 x 13 font into dst along its bottom: from x = 0,
// with the baseline the font's descent plus one row above the bottom edge
// (row 29 of 32, 61 of 64); glyph pixels get the colour on, the others are
// left as they are.
void DrawGreeting(image::Drawable& dst, image::Color on);

// The plain logger's line: the local date and time, a space and the message,
// as in "2026/12/15 10:00:03 message".
std::string FormatLine(std::string_view message);

// Writes FormatLine(message) and a newline on standard error and ends the
// process with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace probe
