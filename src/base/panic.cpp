/*
 * Writes "panic: ", the message and a newline straight to standard error, then aborts.
 */
#include "base/panic.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace base {

void Panic(std::string_view message) {
  std::string line = "panic: ";
  line += message;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed or empty write ends the output; the abort follows regardless.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace base
