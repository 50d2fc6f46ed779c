// Decoding HCL native and JSON syntax into the configuration records.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/structure.h"

namespace config {

enum class Syntax { Native, JSON };

// Parses `src` in the given syntax (source ranges name `filename`, starting at
// line 1, column 1, byte 0) and decodes it by the configuration schema. A
// failure is a list of diagnostics (hcl::Diagnostics): every diagnostic of the
// phase that failed, warnings included.
base::Result<Structure> DecodeHCL(std::string_view src, const std::string& filename, Syntax syntax);

}  // namespace config
