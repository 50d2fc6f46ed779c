// Libraries loaded at their first use: a missing one is a clear error, a
// present one gives its functions by name.
#include "base/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Library, AMissingLibraryIsAnErrorThatSaysWhatAndWhy) {
  auto lib = base::OpenLibrary("libsondril-nowhere.so.7", "the widget");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().Message(),
            "the widget not available: libsondril-nowhere.so.7: cannot open shared object file: No such file or "
            "directory");
}

TEST(Library, FunctionsAreFoundByName) {
  auto lib = base::OpenLibrary("libc.so.6", "the C library");
  ASSERT_TRUE(lib) << lib.error().Message();
  decltype(&::strlen) len = nullptr;
  ASSERT_TRUE(base::BindSymbol(*lib, len, "strlen"));
  EXPECT_EQ(len("four"), 4u);
  decltype(&::strlen) none = &::strlen;
  EXPECT_FALSE(base::BindSymbol(*lib, none, "sondril_no_such_function"));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(base::LibraryLacks("the C library", "libc.so.6").Message(),
            "the C library not available: libc.so.6 lacks a function");
  base::CloseLibrary(*lib);
}

}  // namespace
