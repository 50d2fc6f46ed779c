// The documents list exactly the display types the program describes: the
// attribute table of the configuration guide, the sections of the guide to
// the display types and of sondril.conf(5). Linked with every driver, as the
// programs are.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/description.h"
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

// Every type name the descriptions give, which are the names registered.
Names registered() {
  Names names;
  for (const display::Description* d : display::Descriptions()) {
    names.emplace(d->Type);
    for (std::string_view a : d->Aliases) names.emplace(a);
  }
  const std::vector<std::string> keys = display::drivers().Keys();
  EXPECT_EQ(names, Names(keys.begin(), keys.end()));
  return names;
}

TEST(DocumentedTypes, TheConfigurationGuidesAttributeTableListsEveryRegisteredType) {
  Names listed;
  int rows = 0;
  for (const std::string& line : lines(SONDRIL_DOCS "/configuration.md")) {
    if (!line.starts_with("| `type` |")) continue;
    rows++;
    // The last cell: "the driver: `ssd1306`, `sh1106`, ... (see Display types)".
    listed = matches(line.substr(line.rfind("the driver:")), std::regex("`([^`]+)`"));
  }
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(listed, registered());
}

// The names that `re` finds in the lines that start with `item`, inside the
// part of the document that starts at the line `heading` and ends at the
// next line that starts with `level`.
Names inPart(const std::string& path, const std::string& heading, const std::string& level, const std::string& item,
             const std::regex& re) {
  Names names;
  bool inside = false;
  for (const std::string& line : lines(path)) {
    if (line.starts_with(level)) inside = line == heading;
    if (inside && line.starts_with(item)) names.merge(matches(line.substr(item.size()), re));
  }
  return names;
}

TEST(DocumentedTypes, TheDisplayGuideHasASectionForEveryRegisteredType) {
  // "## Row and column displays (`type = "row"`, `"col"` or `"column"`)"
  EXPECT_EQ(inPart(SONDRIL_DOCS "/displays.md", "# Display types", "# ", "## ", std::regex("\"([^\"]+)\"")),
            registered());
}

TEST(DocumentedTypes, TheConfigurationManualHasASectionForEveryRegisteredType) {
  // ".SS row, col, column"
  EXPECT_EQ(inPart(SONDRIL_MANUAL, ".SH DISPLAY TYPES", ".SH ", ".SS ", std::regex("([a-z0-9_-]+)")), registered());
}

// A panel type's section names every attribute its driver reads, in
// backquotes, so that the guide says what a block of that type may set.
TEST(DocumentedTypes, TheDisplayGuideSectionOfAPanelTypeNamesTheAttributesItReads) {
  for (const display::Description* d : display::Descriptions()) {
    if (d->Bus == display::Transport::None) continue;
    const std::string heading = "(`type = \"" + std::string(d->Type) + "\"`)";
    std::string section;
    bool inside = false;
    for (const std::string& line : lines(SONDRIL_DOCS "/displays.md")) {
      if (line.starts_with("## ") || line.starts_with("# ")) inside = line.ends_with(heading);
      if (inside) section += line + "\n";
    }
    ASSERT_FALSE(section.empty()) << d->Type;
    for (std::string_view attr : d->Reads) {
      EXPECT_NE(section.find("`" + std::string(attr) + "`"), std::string::npos) << d->Type << " reads " << attr;
    }
  }
}

// The first paragraph of the part of a document that starts at the line
// `heading` (the document's start when empty): up to the first line that is
// empty or `end`.
std::string introduction(const std::string& path, const std::string& heading, const std::string& end) {
  std::string text;
  bool inside = heading.empty(), started = false;
  for (const std::string& line : lines(path)) {
    if (!inside) {
      inside = line == heading;
      continue;
    }
    if (line.starts_with("#") && !started) continue;  // the README's title
    if (line.empty() && !started) continue;
    if (line.empty() || line == end) break;
    started = true;
    text += line + "\n";
  }
  return text;
}

// The introductions a newcomer reads name every display type the registry
// describes, under the name a display block's `type` gives it.
TEST(DocumentedTypes, TheIntroductionsNameEveryType) {
  struct Doc {
    std::string path, heading, end;
  };
  const std::vector<Doc> docs = {
      {SONDRIL_README, "", ""},
      {SONDRIL_MAN_DIR "/sondril.1", ".SH DESCRIPTION", ".PP"},
      {SONDRIL_MAN_DIR "/sondril-sim.1", ".SH DESCRIPTION", ".PP"},
      {SONDRIL_MANUAL, ".SH DESCRIPTION", ".PP"},
      {SONDRIL_CONTROL, "Package: sondril", " ."},
  };
  const std::regex word("([a-z0-9]+(?:-[a-z0-9]+)*)");
  for (const Doc& d : docs) {
    // The manual pages write a hyphen as "\\-".
    const std::string intro = std::regex_replace(introduction(d.path, d.heading, d.end), std::regex(R"(\\-)"), "-");
    ASSERT_FALSE(intro.empty()) << d.path;
    const Names named = matches(intro, word);
    for (const display::Description* desc : display::Descriptions()) {
      EXPECT_TRUE(named.contains(std::string(desc->Type))) << d.path << " does not name " << desc->Type << ":\n"
                                                           << intro;
    }
  }
}

}  // namespace
