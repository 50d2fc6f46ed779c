/*
 * Checks how base::xdg::ConfigDirs turns a colon-separated directory list and a home directory
 * into the configuration directories.
 */
#include "base/xdg.h"

#include <gtest/gtest.h>

namespace {

using Dirs = std::vector<std::string>;

TEST(XDG, ConfigDirs) {
  struct Case {
    std::string dirs, home;
    Dirs want;
  };
  // Relative entries and repeats drop out, ~ and $HOME take the given home, and an empty result
  // falls back to "/etc/xdg".
  const Case cases[] = {
      {"relative/dir:/a:/a:~/b", "/home/u", {"/a", "/home/u/b"}},
      {"$HOME/x:/etc/xdg", "/home/u", {"/home/u/x", "/etc/xdg"}},
      {"~/c", "", {"//c"}},
      {"", "/home/u", {"/etc/xdg"}},
      {"rel:other", "/home/u", {"/etc/xdg"}},
      {":::", "/home/u", {"/etc/xdg"}},
      {"/b:/a:/b", "/", {"/b", "/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::xdg::ConfigDirs(c.dirs, c.home), c.want) << c.dirs;
}

}  // namespace
