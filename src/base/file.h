#pragma once

#include <string>

#include "base/error.h"

namespace base {

// Reads a whole file. Failures are the system's errors naming the file
// ("open x.conf: no such file or directory", "read d: is a directory").
Result<std::string> ReadFile(const std::string& name);

}  // namespace base
