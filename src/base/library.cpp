/*
 * Wrappers over dlopen, dlerror, dlsym and dlclose that turn a failed load into an Error saying
 * which feature is not available and why.
 */
#include "base/library.h"

#include <dlfcn.h>

namespace base {

Result<void*> OpenLibrary(const char* soname, std::string_view what, bool keepMapped) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
  if (lib == nullptr) {
    const char* why = ::dlerror();
    // dlerror can yield null; the library's name then stands in for the reason.
    return Fail(Errorf("{} not available: {}", what, why != nullptr ? why : soname));
  }
  return lib;
}

void CloseLibrary(void* lib) {
  if (lib != nullptr) ::dlclose(lib);
}

void* LibrarySymbol(void* lib, const char* name) { return ::dlsym(lib, name); }

Error LibraryLacks(std::string_view what, const char* soname) {
  return Errorf("{} not available: {} lacks a function", what, soname);
}

}  // namespace base
