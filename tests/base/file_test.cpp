// Reading a whole file within a bound.
#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(ReadFile, TheWholeFileWithinItsBoundAndAnErrorPastIt) {
  char tmpl[] = "/tmp/sondril-readfile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    size_t bytes, limit;
    bool fits;
  } cases[] = {
      {0, 10, true},            // empty
      {4096, 4096, true},       // exactly the first piece read
      {4097, 4096, false},      // one byte past the bound
      {200000, 200000, true},   // several pieces, up to the bound
      {200001, 200000, false},  // one past it, late in the file
      {300000, 1 << 20, true},
  };
  for (const Case& c : cases) {
    std::string text(c.bytes, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
    const std::string path = dir + "/f" + std::to_string(c.bytes);
    std::ofstream(path, std::ios::binary) << text;
    auto got = base::ReadFile(path, c.limit);
    if (c.fits) {
      ASSERT_TRUE(got) << c.bytes << ": " << got.error().Message();
      EXPECT_EQ(*got, text) << c.bytes;
    } else {
      ASSERT_FALSE(got) << c.bytes;
      EXPECT_EQ(got.error().Message(), "read " + path + ": file too large") << c.bytes;
    }
  }
  auto missing = base::ReadFile(dir + "/none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + dir + "/none: no such file or directory");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
