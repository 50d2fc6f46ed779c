/*
 * Fixes the log's layouts and behaviour: the plain layout of key=value pairs with keys sorted, its
 * local-time stamp, the coloured terminal layout, level filtering, switching the output
 * descriptor, and Fatal's exit status.
 */
#include "base/log.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>

namespace {

using base::log::Level;

// 2026-12-15 10:00:03 UTC
constexpr long long kNow = 1797328803LL * 1000000000LL;

// TZ is set to UTC so the plain layout's stamps are predictable, then restored, or unset if it was
// absent; tzset must follow each change for the C library to see it.
class LogLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LogLayout, PlainQuotesOnlyWhatNeedsIt) {
  std::string line =
      base::log::FormatPlain(Level::Info, "setting up display",
                             {{"type", "ssd1306"}, {"name", "oled"}, {"path", "/etc/xdg/sondril/sondril.conf"}}, kNow);
  EXPECT_EQ(line,
            "time=\"2026-12-15T10:00:03Z\" level=info msg=\"setting up display\" name=oled "
            "path=/etc/xdg/sondril/sondril.conf type=ssd1306\n");
  line = base::log::FormatPlain(Level::Fatal, "display setup failed",
                                {{"error", "display \"lcd\" is not available"}, {"name", "a b"}, {"type", ""}}, kNow);
  // time and msg are always quoted (msg="x" below too), other values only when they hold a space
  // or a quote, with inner quotes escaped; an empty value stays bare.
  EXPECT_EQ(line,
            "time=\"2026-12-15T10:00:03Z\" level=fatal msg=\"display setup failed\" "
            "error=\"display \\\"lcd\\\" is not available\" name=\"a b\" type=\n");
}

TEST_F(LogLayout, PlainTimeCarriesLocalOffset) {
  // In POSIX notation CET-1 is one hour east of UTC, so the stamp reads 11:00:03+01:00 instead of
  // ending in Z.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(base::log::FormatPlain(Level::Warning, "x", {}, kNow),
            "time=\"2026-12-15T11:00:03+01:00\" level=warning msg=\"x\"\n");
}

TEST(LogTerminal, ColouredLevelSecondsPaddedMessageAndKeys) {
  std::string line = base::log::FormatTerminal(Level::Info, "idle", {{"signal", "interrupt"}}, 12);
  EXPECT_EQ(line, "\x1b[36mINFO\x1b[0m[0012] idle" + std::string(40, ' ') + " \x1b[36msignal\x1b[0m=interrupt\n");
  struct Case {
    Level level;
    std::string head;
  };
  const Case cases[] = {
      {Level::Fatal, "\x1b[31mFATA\x1b[0m"},   {Level::Error, "\x1b[31mERRO\x1b[0m"},
      {Level::Warning, "\x1b[33mWARN\x1b[0m"}, {Level::Debug, "\x1b[37mDEBU\x1b[0m"},
      {Level::Trace, "\x1b[37mTRAC\x1b[0m"},
  };
  for (const auto& c : cases) {
    std::string l = base::log::FormatTerminal(c.level, "m", {}, 0);
    // The message is padded to 44 columns even with no keys (1 + 43 here, 4 + 40 for idle above),
    // and the bracket holds the seconds zero-padded to four digits.
    EXPECT_EQ(l, c.head + "[0000] m" + std::string(43, ' ') + "\n");
  }
}

// Logs go to a pipe so the test can read them back; the old output is restored before the write
// end is closed.
TEST(Log, LevelFiltersAndOutputIsSwitchable) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = base::log::Output();
  base::log::SetOutput(fds[1]);
  base::log::SetTerminalLayout(false);
  base::log::SetLevel(Level::Info);
  base::log::Debug("hidden");
  base::log::With({{"path", "x"}}).Info("shown");
  base::log::SetLevel(Level::Trace);
  base::log::Trace("traced");
  base::log::SetLevel(Level::Info);
  base::log::SetOutput(saved);
  close(fds[1]);
  char buf[4096];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  std::string out(buf, static_cast<size_t>(n));
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("level=info msg=\"shown\" path=x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("level=trace msg=\"traced\"\n"), std::string::npos) << out;
}

TEST(LogDeath, FatalWritesThenExitsWithStatusOne) {
  // The block runs in a child process, so only the child exits; its stderr is matched, hence
  // SetOutput(2).
  EXPECT_EXIT(
      {
        base::log::SetOutput(2);
        base::log::SetTerminalLayout(false);
        base::log::Fatal("no displays configured");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"no displays configured\"");
}

}  // namespace
