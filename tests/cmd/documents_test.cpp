// The user's documents against the program: every configuration they give
// to paste passes `sondril-sim --check`, the manual page's display examples
// are those of the guide, sondril.conf(5) names every attribute, visual
// type, config key, template field and action the program reads, and every
// link between the documents resolves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/sondril-sim/check.h"
#include "display/description.h"
#include "input/action.h"
#include "sim/board.h"
#include "sim/models.h"
#include "visual/template.h"
#include "visual/visual.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SONDRIL_SOURCE_DIR;

std::string readDocument(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The user's documents: the README and the guides in docs/.
std::vector<fs::path> userDocuments() {
  std::vector<fs::path> docs = {kSource / "README.md"};
  for (const auto& e : fs::directory_iterator(kSource / "docs")) {
    if (e.path().extension() == ".md") docs.push_back(e.path());
  }
  return docs;
}

struct Example {
  int line;  // of the opening fence
  std::string text;
};

// The fenced blocks of a Markdown document written in the given language.
std::vector<Example> fencedBlocks(const std::string& doc, const std::string& language) {
  std::vector<Example> blocks;
  std::istringstream in(doc);
  bool inside = false, wanted = false;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    n++;
    if (line.starts_with("```")) {
      if (!inside) {
        wanted = line.substr(3) == language;
        if (wanted) blocks.push_back({n, ""});
      }
      inside = !inside;
      continue;
    }
    if (inside && wanted) blocks.back().text += line + "\n";
  }
  return blocks;
}

// What `sondril-sim --check` answers for a configuration, and what it wrote.
struct Checked {
  int status;
  std::string output;
};

Checked checkConfiguration(const std::string& text) {
  const fs::path file = fs::temp_directory_path() / ("sondril-doc-example-" + std::to_string(::getpid()) + ".hcl");
  std::ofstream(file) << text;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  sim::Board board;
  const int status = sondril_sim::Check(file.string(), board);
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  fs::remove(file);
  return {status, out};
}

// The README's quick start and the guide to the display types give whole
// configurations to paste: each of them is one the program takes.
TEST(DocumentedExamples, EveryConfigurationOfTheREADMEAndTheDisplayGuidePassesTheCheck) {
  for (const char* name : {"README.md", "docs/displays.md"}) {
    const std::vector<Example> blocks = fencedBlocks(readDocument(kSource / name), "hcl");
    EXPECT_FALSE(blocks.empty()) << name;
    for (const Example& b : blocks) {
      const Checked c = checkConfiguration(b.text);
      EXPECT_EQ(c.status, 0) << name << ":" << b.line << ":\n" << b.text << c.output;
    }
  }
}

// The other guides also show parts of a configuration (an audio block, a
// page): those that have a display are whole and pass the check.
TEST(DocumentedExamples, EveryGuidesConfigurationWithADisplayPassesTheCheck) {
  for (const fs::path& path : userDocuments()) {
    if (path.filename() == "README.md" || path.filename() == "displays.md") continue;
    for (const Example& b : fencedBlocks(readDocument(path), "hcl")) {
      if (b.text.find("display \"") == std::string::npos) continue;
      const Checked c = checkConfiguration(b.text);
      EXPECT_EQ(c.status, 0) << path << ":" << b.line << ":\n" << b.text << c.output;
    }
  }
}

// The check itself tells a wrong example from a right one.
TEST(DocumentedExamples, TheCheckRefusesAFaultyExample) {
  const Checked c = checkConfiguration(
      "display \"oled\" {\n  type = \"sh1106\"\n  size = \"100x10\"\n  bus = \"i2c1\"\n  addr = \"3c\"\n}\n");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.output.find("100x10"), std::string::npos) << c.output;
}

// Spaces do not matter in a comparison of examples.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n') continue;
    out += ch;
  }
  return out;
}

// The examples of the display types in sondril.conf(5) are, to the letter,
// examples of the guide to the display types, which the check above takes:
// the two cannot disagree on a pin.
TEST(DocumentedExamples, TheManualsDisplayExamplesAreTheGuides) {
  std::set<std::string> guide;
  for (const Example& b : fencedBlocks(readDocument(kSource / "docs/displays.md"), "hcl")) {
    // A block of the guide may hold several displays: each is one example.
    static const std::regex display(R"((display "[^"]*" \{[^}]*\}))");
    for (auto it = std::sregex_iterator(b.text.begin(), b.text.end(), display); it != std::sregex_iterator(); ++it) {
      guide.insert(squeezed((*it)[1]));
    }
  }
  ASSERT_FALSE(guide.empty());
  std::istringstream in(readDocument(kSource / "man/sondril.conf.5"));
  bool types = false, example = false;
  std::string block;
  int n = 0, examples = 0;
  for (std::string line; std::getline(in, line);) {
    n++;
    if (line.starts_with(".SH ")) types = line == ".SH DISPLAY TYPES";
    if (!types) continue;
    if (line == ".EX") {
      example = true;
      block.clear();
    } else if (line == ".EE") {
      example = false;
      examples++;
      // The manual writes a hyphen as "\-".
      block = std::regex_replace(block, std::regex(R"(\\-)"), "-");
      EXPECT_TRUE(guide.contains(squeezed(block))) << "sondril.conf.5:" << n << ": not in docs/displays.md:\n" << block;
    } else if (example) {
      block += line + "\n";
    }
  }
  EXPECT_GT(examples, 0);
}

using Words = std::set<std::string>;

// The parts of sondril.conf(5) under ".SH <section>", by the names of their
// ".SS" headings ("st7735, st7735-black, ..." gives each name its part), the
// manual's "\-" written as "-".
std::map<std::string, std::string> manualParts(const std::string& section) {
  std::map<std::string, std::string> parts;
  std::istringstream in(std::regex_replace(readDocument(kSource / "man/sondril.conf.5"), std::regex(R"(\\-)"), "-"));
  bool inside = false;
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH " + section;
      names = {inside ? "" : "-"};
    } else if (inside && line.starts_with(".SS ")) {
      names.clear();
      static const std::regex name("([a-z0-9_-]+)");
      const std::string heading = line.substr(4);
      for (auto it = std::sregex_iterator(heading.begin(), heading.end(), name); it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
      }
    }
    if (!inside) continue;
    for (const std::string& n : names) parts[n] += line + "\n";
  }
  return parts;
}

// The words set in bold in roff text: ".B word", ".BR word ," (and the other
// alternating macros, every other word) and "\fBword\fR".
Words bold(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    std::string macro, word;
    parts >> macro;
    const bool first = macro == ".BR" || macro == ".BI";
    if (macro == ".B") {
      while (parts >> word) words.insert(word);
    } else if (first || macro == ".RB" || macro == ".IB") {
      for (bool on = first; parts >> word; on = !on) {
        if (on) words.insert(word);
      }
    }
  }
  static const std::regex inline_bold(R"(\\fB([^\\]+)\\f[RP])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), inline_bold); it != std::sregex_iterator(); ++it) {
    words.insert((*it)[1]);
  }
  return words;
}

// The section of a panel type (".SS st7735, st7735-black, ...") sets in bold
// every attribute its driver reads. (A type with no model is this program's
// own stand-in; ModelTable shows that every real one has a model.)
TEST(ConfigurationManual, ThePanelSectionsNameTheAttributesTheirDriversRead) {
  const auto parts = manualParts("DISPLAY TYPES");
  for (const display::Description* d : display::Descriptions()) {
    if (d->Bus == display::Transport::None || sim::ModelOf(d->Type) == nullptr) continue;
    const auto part = parts.find(std::string(d->Type));
    ASSERT_NE(part, parts.end()) << "no section for " << d->Type;
    const Words named = bold(part->second);
    for (std::string_view attr : d->Reads) {
      EXPECT_TRUE(named.contains(std::string(attr))) << d->Type << " reads " << attr;
    }
  }
}

// Every visual type has a section that sets in bold every key it reads.
TEST(ConfigurationManual, EveryVisualTypeHasASectionNamingItsKeys) {
  const auto parts = manualParts("VISUALS");
  ASSERT_FALSE(visual::Kinds().empty());
  for (const visual::Kind& k : visual::Kinds()) {
    const auto part = parts.find(std::string(k.Type));
    ASSERT_NE(part, parts.end()) << "no section for the visual type " << k.Type;
    const Words named = bold(part->second);
    for (std::string_view key : k.Keys) {
      EXPECT_TRUE(named.contains(std::string(key))) << "visual " << k.Type << " reads " << key;
    }
  }
}

TEST(ConfigurationManual, EveryTemplateFieldIsListed) {
  const auto parts = manualParts("TEMPLATE FIELDS");
  ASSERT_TRUE(parts.contains("")) << "no TEMPLATE FIELDS";
  const std::string& text = parts.at("");
  for (std::string_view field : visual::Template::FieldNames()) {
    EXPECT_NE(text.find("{" + std::string(field) + "}"), std::string::npos) << field;
  }
}

// The page block's actions: every word that names one alone, in bold.
TEST(ConfigurationManual, EveryPageActionIsNamed) {
  const auto parts = manualParts("BLOCKS");
  ASSERT_TRUE(parts.contains(""));
  const Words named = bold(parts.at(""));
  for (std::string_view action : input::PlainActions()) {
    EXPECT_TRUE(named.contains(std::string(action))) << action;
  }
  for (const char* volume : {"volume+", "volume-"}) EXPECT_TRUE(named.contains(volume)) << volume;
}

// The bold words of the manual's macros, as a reader of the page sees them.
TEST(ConfigurationManual, BoldWordsAreTheMacros) {
  EXPECT_EQ(bold(".B dc\n.BR reset ,\n.RB ( bus\nempty or \\fBaddr\\fR here\n.BI page: name\n"),
            (Words{"dc", "reset", "bus", "addr", "page:"}));
}

// GitHub's anchor for a heading: lower case, spaces to hyphens, and nothing
// else than letters, digits, hyphens and underscores.
std::string anchor(const std::string& heading) {
  std::string a;
  for (unsigned char ch : heading) {
    if (ch == ' ') {
      a += '-';
    } else if (std::isalnum(ch) != 0 || ch == '-' || ch == '_' || ch >= 0x80) {
      a += static_cast<char>(std::tolower(ch));
    }
  }
  return a;
}

std::set<std::string> anchors(const std::string& doc) {
  std::set<std::string> all;
  std::istringstream in(doc);
  bool fence = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) fence = !fence;
    if (fence || !line.starts_with("#")) continue;
    const size_t text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    all.insert(anchor(line.substr(text + 1)));
  }
  return all;
}

// Every link of a document to a file of the repository, or to a heading of
// one, resolves.
TEST(DocumentLinks, EveryLinkBetweenTheDocumentsResolves) {
  // "[text](target)", the text possibly over two lines; images too.
  static const std::regex link(R"(\]\(([^()\s]+)\))");
  int links = 0;
  for (const fs::path& path : userDocuments()) {
    const std::string doc = readDocument(path);
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      links++;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path resolved = file.empty() ? path : path.parent_path() / file;
      ASSERT_TRUE(fs::exists(resolved)) << path << " links to " << target;
      if (hash == std::string::npos) continue;
      const std::string fragment = target.substr(hash + 1);
      EXPECT_TRUE(anchors(readDocument(resolved)).contains(fragment))
          << path << " links to " << target << ", a heading " << resolved << " does not have";
    }
  }
  EXPECT_GT(links, 0);
}

// The anchors GitHub makes of the headings these documents have.
TEST(DocumentLinks, AnchorsAreGitHubs) {
  struct Case {
    std::string heading, anchor;
  };
  const std::vector<Case> cases = {
      {"Trying it without hardware", "trying-it-without-hardware"},
      {"SH1106 OLED panel (`type = \"sh1106\"`)", "sh1106-oled-panel-type--sh1106"},
      {"Care for the panels (`screensaver`)", "care-for-the-panels-screensaver"},
      {"How the build is put together", "how-the-build-is-put-together"},
  };
  for (const Case& c : cases) EXPECT_EQ(anchor(c.heading), c.anchor) << c.heading;
}

}  // namespace
