/*
 * Turns the XDG_CONFIG_DIRS and HOME values into an ordered list of absolute configuration
 * directories; the environment wrapper only reads the two variables, using empty strings for unset
 * ones, and passes them to the parser.
 */
#include "base/xdg.h"

#include <algorithm>
#include <cstdlib>

namespace base::xdg {

std::vector<std::string> ConfigDirs(std::string_view configDirs, std::string_view home) {
  std::string homeDir = home.empty() ? std::string("/") : std::string(home);
  std::vector<std::string> dirs;
  size_t start = 0;
  // The <= lets a trailing empty field run once: "/a:" gives "/a" then "", which the absolute-path
  // check drops, and an empty list gives one empty entry and so "/etc/xdg".
  while (start <= configDirs.size()) {
    size_t end = configDirs.find(':', start);
    if (end == std::string_view::npos) end = configDirs.size();
    std::string entry(configDirs.substr(start, end - start));
    start = end + 1;
    if (entry.starts_with("~")) {
      entry = homeDir + entry.substr(1);
    } else if (entry.starts_with("$HOME")) {
      entry = homeDir + entry.substr(5);
    }
    if (entry.empty() || entry[0] != '/') continue;
    if (std::find(dirs.begin(), dirs.end(), entry) != dirs.end()) continue;
    dirs.push_back(std::move(entry));
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

std::vector<std::string> ConfigDirsFromEnvironment() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  const char* home = std::getenv("HOME");
  return ConfigDirs(dirs ? dirs : "", home ? home : "");
}

}  // namespace base::xdg
