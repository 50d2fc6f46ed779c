#pragma once

#include <string>

#include "base/error.h"
#include "config/hcl/diagnostic.h"

namespace config {

// ExplainError writes "error type <type>" for any error and, when the error is
// a list of diagnostics of which one has a source range, the lines around that
// range with a caret under the column, the summary and the detail, all on
// standard output. It returns whether it printed such an excerpt.
bool ExplainError(const std::string& name, const base::Error& err);

// The excerpt for one diagnostic with a subject; false when the file cannot be
// read or is not named.
bool explainSubject(const hcl::Diagnostic& diag);

}  // namespace config
