#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::xdg {

// ConfigDirs returns the configuration directories from the values of
// XDG_CONFIG_DIRS and HOME: the list split at ":", a leading "~" or "$HOME"
// replaced by the home directory ("/" when HOME is empty), relative entries and
// later duplicates dropped, and "/etc/xdg" when nothing is left.
std::vector<std::string> ConfigDirs(std::string_view configDirs, std::string_view home);

// ConfigDirs of the process environment.
std::vector<std::string> ConfigDirsFromEnvironment();

}  // namespace base::xdg
