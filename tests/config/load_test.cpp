/*
 * Tests config::Load and config::Suffix. The file is read before its suffix is looked at, so
 * system errors come first. An unknown suffix then fails with a one-item hcl::Diagnostics that has
 * no subject. A TOML suffix in any letter case decodes the file and logs at debug and trace level,
 * and anything over config::kMaxFileSize is refused with EFBIG. The fixture gives each process its
 * own temporary directory and removes it afterwards.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "capture.h"
#include "config/hcl/diagnostic.h"

namespace {

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    auto p = (dir_ / name).string();
    std::ofstream(p) << text;
    return p;
  }
  std::filesystem::path dir_;
};

// The suffix comes from the last path element only and is lower-cased. A dot in a directory name,
// or a trailing slash, gives an empty suffix, and a name whose only dot is its first character is
// all suffix.
TEST(Suffix, FromTheFinalPathElementLowerCased) {
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"main.CONF", ".conf"},
      {"a/b.c/settings", ""},
      {"x.tar.Toml", ".toml"},
      {"noext", ""},
      {".hidden", ".hidden"},
      {"dir.json/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config::Suffix(c.name), c.want) << c.name;
}

TEST_F(Load, UnsupportedSuffixIsALoaderDiagnostic) {
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {"settings.yaml", "unrecognized file format suffix \".yaml\"."},
      {"settings", "unrecognized file format suffix \"\"."},
      {"odd.Y\xff", "unrecognized file format suffix \".y\\xff\"."},
  };
  for (const auto& c : cases) {
    std::string path = write(c.file, "x");
    auto got = config::Load(path);
    ASSERT_FALSE(got) << c.file;
    auto* diags = base::As<hcl::Diagnostics>(got.error());
    ASSERT_NE(diags, nullptr);
    ASSERT_EQ(diags->List().size(), 1u);
    const auto& d = diags->List()[0];
    EXPECT_EQ(d.Severity, hcl::Severity::Error);
    EXPECT_EQ(d.Summary, "Unsupported file format");
    EXPECT_EQ(d.Detail, "Cannot read from " + path + ": " + c.want);
    EXPECT_FALSE(d.Subject);
    // With no subject the message begins with <nil>, as in the diagnostic tests.
    EXPECT_EQ(got.error().Message(), "<nil>: Unsupported file format; " + d.Detail);
  }
}

// absent.yaml would have an unsupported suffix and d.toml a supported one, yet both fail with the
// system error, so the suffix is never reached. A directory opens but then fails on read.
TEST_F(Load, ReadingComesFirstAndFailsWithTheSystemError) {
  auto missing = config::Load((dir_ / "absent.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir_ / "absent.yaml").string() + ": no such file or directory");
  auto empty = config::Load("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "open : no such file or directory");
  std::filesystem::create_directories(dir_ / "d.toml");
  auto directory = config::Load((dir_ / "d.toml").string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(), "read " + (dir_ / "d.toml").string() + ": is a directory");
}

TEST_F(Load, DispatchLogsThePathAndTheSyntax) {
  std::string path = write("s.TOML", "[[display]]\nname = \"oled\"\n");
  // Trace level lets both the debug and the trace line through, and the non-terminal layout gives
  // the key=value form searched for below. The level is set back to Info after the capture.
  base::log::SetLevel(base::log::Level::Trace);
  base::log::SetTerminalLayout(false);
  std::string log = testutil::CaptureFd(2, [&] {
    auto got = config::Load(path);
    // An ASSERT inside the lambda leaves only the lambda, so the log checks below still run.
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ((*got)->Display.size(), 1u);
    EXPECT_EQ((*got)->Display[0].Name, "oled");
  });
  base::log::SetLevel(base::log::Level::Info);
  EXPECT_NE(log.find("level=debug msg=\"loading configuration\" path=" + path + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("level=trace msg=\"parsing as TOML\" path=" + path + "\n"), std::string::npos) << log;
}

}  // namespace

namespace {

// A configuration is read up to 4 MiB: a larger file, or a link to a device
// that never ends, is refused without reading it all.
TEST_F(Load, FilesLargerThanFourMiBAreRefused) {
  const std::string comment = "# " + std::string(1000, 'x') + "\n";
  std::string text;
  while (text.size() + comment.size() <= config::kMaxFileSize) text += comment;
  text += std::string(config::kMaxFileSize - text.size(), '\n');
  auto exact = config::Load(write("exact.conf", text));
  ASSERT_TRUE(exact) << exact.error().Message();

  const std::string big = write("big.conf", text + "\n");
  const std::string zero = (dir_ / "zero.conf").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const auto& name : {big, zero}) {
    auto got = config::Load(name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "configuration file \"" + name + "\" is larger than 4 MiB");
    EXPECT_EQ(base::ErrnoOf(got.error()), EFBIG);
  }
}

}  // namespace
