// TOML decoding into the configuration records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  (void)config::DecodeTOML(src, "fuzz.toml");
  return 0;
}
