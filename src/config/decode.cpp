#include "config/decode.h"

#include "config/hcl/diagnostic.h"

namespace config {

// Placeholder until the HCL toolkit lands: every HCL file is refused.
base::Result<Structure> DecodeHCL(std::string_view, const std::string& filename, Syntax) {
  return base::Fail(hcl::MakeError({hcl::Diagnostic{hcl::Severity::Error, "Unsupported file format",
                                                    "Cannot read from " + filename + ": HCL is not supported yet.",
                                                    std::nullopt, std::nullopt}}));
}

}  // namespace config
