// The documents list exactly the display types the program registers: the
// README's attribute table and its sections on the types, and the sections of
// sondril.conf(5). Linked with every driver, as the programs are.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/registry.h"

namespace {

using Names = std::set<std::string>;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

Names matches(const std::string& text, const std::regex& re) {
  Names names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

Names registered() {
  const std::vector<std::string> keys = display::drivers().Keys();
  return Names(keys.begin(), keys.end());
}

TEST(DocumentedTypes, TheREADMEsAttributeTableListsEveryRegisteredType) {
  Names listed;
  int rows = 0;
  for (const std::string& line : lines(SONDRIL_README)) {
    if (!line.starts_with("| `type` |")) continue;
    rows++;
    // The last cell: "the driver: `ssd1306`, `sh1106`, ... (see Display types)".
    listed = matches(line.substr(line.rfind("the driver:")), std::regex("`([^`]+)`"));
  }
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(listed, registered());
}

TEST(DocumentedTypes, TheREADMEHasASectionForEveryRegisteredType) {
  Names sections;
  bool inTypes = false;
  for (const std::string& line : lines(SONDRIL_README)) {
    if (line.starts_with("## ")) inTypes = line == "## Display types";
    // "### Row and column displays (`type = "row"`, `"col"` or `"column"`)"
    if (inTypes && line.starts_with("### ")) sections.merge(matches(line, std::regex("\"([^\"]+)\"")));
  }
  EXPECT_EQ(sections, registered());
}

TEST(DocumentedTypes, TheConfigurationManualHasASectionForEveryRegisteredType) {
  Names sections;
  bool inTypes = false;
  for (const std::string& line : lines(SONDRIL_MANUAL)) {
    if (line.starts_with(".SH ")) inTypes = line == ".SH DISPLAY TYPES";
    // ".SS row, col, column"
    if (inTypes && line.starts_with(".SS ")) sections.merge(matches(line.substr(4), std::regex("([a-z0-9_-]+)")));
  }
  EXPECT_EQ(sections, registered());
}

}  // namespace
