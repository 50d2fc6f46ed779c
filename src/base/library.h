// Shared libraries loaded at their first use with dlopen, for parts that a
// configuration may never need (MPRIS, covers over http, the sound, the font
// lookup): a board whose configuration does not use them never maps them,
// nor the libraries they bring.
//
// A user keeps a table of the library's functions, each entry of the type
// its header declares (decltype(&::name)), and binds every entry by its name.
#pragma once

#include <string_view>

#include "base/error.h"

namespace base {

// Opens `soname` with its symbols bound at once and kept to itself. The
// error says that `what` is not available, and why (the loader's message).
// With `keepMapped`, closing it leaves it mapped to the end of the process.
Result<void*> OpenLibrary(const char* soname, std::string_view what, bool keepMapped = false);

// Closes a library OpenLibrary opened.
void CloseLibrary(void* lib);

// The address of the symbol `name` in `lib`, or null.
void* LibrarySymbol(void* lib, const char* name);

// Sets `fn` to the function `name` of `lib`; false when there is none.
template <class F>
bool BindSymbol(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(LibrarySymbol(lib, name));
  return fn != nullptr;
}

// The error of a library that lacks a function its table names.
Error LibraryLacks(std::string_view what, const char* soname);

}  // namespace base
