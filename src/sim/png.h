// Glass pictures as PNG files.
#pragma once

#include <string>

#include "base/error.h"
#include "sim/controller.h"

namespace sim {

// Writes `p` as an 8-bit RGB PNG at `path`, pixel for pixel. The file is
// written beside `path` first, as a new file of an unpredictable name
// (`path` and six random characters), and renamed into place, so a reader
// never sees half a picture and nothing planted there is written through.
base::Status WritePNG(const std::string& path, const Picture& p);

}  // namespace sim
