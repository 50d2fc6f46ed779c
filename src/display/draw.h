// Putting a whole picture on a display.
#pragma once

#include <string>

#include "base/error.h"
#include "display/display.h"
#include "image/image.h"

namespace display {

// Hands img to the display's own picture drawing: DrawImage if it offers it,
// else DrawImageAt at (0, 0); a display with neither draws nothing (there is
// no fallback through Set). A drawing failure is logged as the warning
// "image draw failed", not returned.
void DrawImage(Display& d, const image::Image& img);

// Opens the file `name`, decodes its PNG, JPEG or GIF content, draws it with
// DrawImage and closes the file. Returns the open error (naming the file), the
// decoding error, or the close error.
base::Status DrawImageFile(Display& d, const std::string& name);

}  // namespace display
