// Decoding the configuration syntaxes into the configuration records: HCL
// native and JSON syntax, and TOML.
#pragma once

#include <string>
#include <string_view>

#include <map>

#include "base/error.h"
#include "config/hcl/diagnostic.h"
#include "config/structure.h"

namespace config {

// Where the blocks and attributes of a file are, for messages about what is
// found wrong after decoding. Keys: "<kind> <name>" for a named block
// ("display oled"), "<kind>" for audio and player, and either followed by
// "." and an attribute's name ("display oled.size"), whose range runs from
// the name to the end of the value.
using Places = std::map<std::string, hcl::Range>;

enum class Syntax { Native, JSON };

// Parses `src` in the given syntax (source ranges name `filename`, starting at
// line 1, column 1, byte 0) and decodes it by the configuration schema. A
// failure is a list of diagnostics (hcl::Diagnostics): every diagnostic of the
// phase that failed, warnings included.
// When `places` is given it is filled with where the blocks and attributes are.
base::Result<Structure> DecodeHCL(std::string_view src, const std::string& filename, Syntax syntax,
                                  Places* places = nullptr);

// Decodes TOML text into the records. Keys match field names exactly, else
// ignoring letter case; keys that land in no field make an "Undecoded
// contents" diagnostic naming `name`. Nesting deeper than 256 levels is
// refused before the text is parsed.
// With `places`, the blocks' names and keys are given in the HCL syntax's
// words (`addr`, `frequency`), and a visual's config key as
// "<block>.config.<key>".
base::Result<Structure> DecodeTOML(std::string_view src, const std::string& name, Places* places = nullptr);

}  // namespace config
