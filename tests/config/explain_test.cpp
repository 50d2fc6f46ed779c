/*
 * Exercises config::ExplainError, which prints a line naming the error's type to standard output.
 * When the error is hcl.Diagnostics and a diagnostic with a subject points into a readable file,
 * it also prints an excerpt of that file with a caret line, the summary and the detail. Its return
 * value tells whether the excerpt was printed. The fixture writes a twelve-line file named after
 * the process, and each test reads the output back through CaptureFd on descriptor 1.
 */
#include "config/explain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture.h"

namespace {

class Explain : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("explain-" + std::to_string(getpid()) + ".conf")).string();
    std::ofstream f(path_);
    for (int i = 1; i <= 12; ++i) f << "line " << i << (i == 4 ? "\twith tab\r" : "") << "\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }

  base::Error diags(std::vector<hcl::Diagnostic> list) { return hcl::MakeError(std::move(list)); }
  // A diagnostic two columns wide at the given line and column of the fixture file.
  hcl::Diagnostic at(int line, int col) {
    return {hcl::Severity::Error, "Missing newline after argument", "An argument definition must end with a newline.",
            hcl::Range{path_, {line, col, 0}, {line, col + 2, 0}}, std::nullopt};
  }
  std::string explain(const base::Error& err, bool want) {
    bool got = false;
    std::string out = testutil::CaptureFd(1, [&] { got = config::ExplainError("ignored", err); });
    EXPECT_EQ(got, want);
    return out;
  }
  std::string path_;
};

TEST_F(Explain, ExcerptWithCaret) {
  struct Case {
    int line, col;
    std::string lines;  // the numbered lines expected
    std::string caret;  // what follows " ...|"
  };
  const Case cases[] = {
      {1, 5, "   1| line 1\n", "     ^- "},
      {2, 3, "   1| line 1\n   2| line 2\n", "   ^- "},
      {10, 2, "   8| line 8\n   9| line 9\n  10| line 10\n", "  ^- "},
      {5, 1, "   3| line 3\n   4| line 4\twith tab\r\n   5| line 5\n", "^- "},
      {14, 1, "  12| line 12\n  13| \n", "^- "},  // past the end: only lines that exist
  };
  for (const auto& c : cases) {
    auto d = at(c.line, c.col);
    std::string want = "error type hcl.Diagnostics\nFatal error parsing " + d.Subject->String() + ":\n" + c.lines +
                       " ...|" + c.caret +
                       "Missing newline after argument\n\nAn argument definition must end with a newline.\n";
    EXPECT_EQ(explain(diags({d}), true), want) << c.line << ":" << c.col;
  }
}

TEST_F(Explain, FirstDiagnosticWithSubjectWhateverItsSeverity) {
  hcl::Diagnostic bare{hcl::Severity::Error, "Bare", "no place", std::nullopt, std::nullopt};
  hcl::Diagnostic warn = at(2, 1);
  warn.Severity = hcl::Severity::Warning;
  warn.Summary = "Warned";
  std::string out = explain(diags({bare, warn, at(3, 1)}), true);
  EXPECT_NE(out.find("^- Warned\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("line 3"), std::string::npos) << out;
}

TEST_F(Explain, OnlyTheTypeLineWhenNothingCanBeShown) {
  EXPECT_EQ(explain(base::MakePathError("open", "x.conf", ENOENT), false), "error type *fs.PathError\n");
  hcl::Diagnostic bare{hcl::Severity::Error, "Unsupported file format", "d", std::nullopt, std::nullopt};
  EXPECT_EQ(explain(diags({bare}), false), "error type hcl.Diagnostics\n");
  hcl::Diagnostic unnamed = at(1, 1);
  unnamed.Subject->Filename = "";
  EXPECT_EQ(explain(diags({unnamed}), false), "error type hcl.Diagnostics\n");
  auto gone = at(1, 1);
  std::filesystem::remove(path_);
  EXPECT_EQ(explain(diags({gone}), false), "error type hcl.Diagnostics\n");
}

}  // namespace
