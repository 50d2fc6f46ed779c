#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "config/decode.h"
#include "config/structure.h"

namespace config {

// The largest configuration file read: far above any real configuration, and
// a bound on what a file (or a link to /dev/zero) can make the loader hold.
inline constexpr size_t kMaxFileSize = size_t(4) << 20;

// Load reads the configuration file `name` (at most kMaxFileSize bytes) and
// decodes it by its suffix:
// ".cfg", ".hcl" and ".conf" as HCL native syntax, ".json" as HCL JSON syntax,
// ".toml" as TOML (letter case of the suffix does not matter).
// With `places`, where the blocks and attributes of the file are.
base::Result<std::shared_ptr<const Structure>> Load(const std::string& name);
base::Result<std::shared_ptr<const Structure>> Load(const std::string& name, Places* places);

// The suffix that selects the syntax: from the last "." of the final path
// element, lower-cased; empty when that element has no ".".
std::string Suffix(const std::string& name);

}  // namespace config
