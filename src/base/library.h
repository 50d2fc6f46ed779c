// Shared libraries loaded at their first use with dlopen, for parts that a
// configuration may never need (MPRIS, covers over http, the sound, input
// devices, the font lookup): a board whose configuration does not use them
// never maps them, nor the libraries they bring.
//
// A user keeps a table of the library's functions, each entry of the type
// its header declares (decltype(&::name)), made with SONDRIL_LIBRARY_TABLE
// and loaded with LoadLibraryTable, or bound one by one with BindSymbol.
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

// A table made with SONDRIL_LIBRARY_TABLE, loaded from `soname`: every
// entry bound, or why not ("<what> not available: ..."). With `handle`, the
// library's handle is kept there (for CloseLibrary).
template <class Table>
Result<Table> LoadLibraryTable(const char* soname, std::string_view what, bool keepMapped = false,
                               void** handle = nullptr) {
  auto lib = OpenLibrary(soname, what, keepMapped);
  if (!lib) return Fail(lib.error());
  Table t;
  if (!t.Bind(*lib)) {
    CloseLibrary(*lib);
    return Fail(LibraryLacks(what, soname));
  }
  if (handle != nullptr) *handle = *lib;
  return t;
}

}  // namespace base

// Declares the table `Type` of the functions LIST names (an X-macro list:
// LIST(X) expands to X(name) X(name) ...), each entry of the type its header
// declares, and its Bind(lib), which finds them all by name.
#define SONDRIL_LIBRARY_TABLE(Type, LIST) \
  struct Type {                           \
    LIST(SONDRIL_LIBRARY_ENTRY_)          \
    bool Bind(void* lib) {                \
      bool bound = true;                  \
      LIST(SONDRIL_LIBRARY_BIND_)         \
      return bound;                       \
    }                                     \
  }
#define SONDRIL_LIBRARY_ENTRY_(name) decltype(&::name) name = nullptr;
#define SONDRIL_LIBRARY_BIND_(name) bound = ::base::BindSymbol(lib, this->name, #name) && bound;
