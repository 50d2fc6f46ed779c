#pragma once

#include <string_view>

namespace base {

// Misuse by calling code: writes "panic: " and the message on standard error,
// then aborts the process.
[[noreturn]] void Panic(std::string_view message);

}  // namespace base
