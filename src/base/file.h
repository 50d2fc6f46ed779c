#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace base {

// Reads a whole file. Failures are the system's errors naming the file
// ("open x.conf: no such file or directory", "read d: is a directory"). A
// file that holds more than `limit` bytes (or a device that never ends, such
// as /dev/zero) is not read to its end: the result is the error
// "read <name>: file too large" (errno EFBIG).
Result<std::string> ReadFile(const std::string& name, size_t limit = SIZE_MAX);

// Puts /dev/null in place of any of the standard input, output and error
// streams that is closed, so that no file the program opens later takes the
// number of one of them (and receives what is meant for standard output).
void ReserveStandardStreams();

}  // namespace base
