// The MPD connection against a private MPD: the state it reports, changes,
// the loss of the player and its return, the back-off, the password, TCP.
#include "player/mpd.h"

#include <mpd/client.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"
#include "drive.h"
#include "testmpd/server.h"

namespace {

using player::Clock;
using player::PlayState;
using namespace std::chrono_literals;

#define NEED_MPD()                                                                                           \
  do {                                                                                                       \
    if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

player::Address unixSocket(const std::string& path, const std::string& password = "") {
  player::Address a;
  a.path = path;
  a.password = password;
  return a;
}

using playertest::drive;

class Mpd : public ::testing::Test {
 protected:
  void SetUp() override {
    base::log::SetLevel(base::log::Level::Info);
    base::log::SetTerminalLayout(false);
  }
};

TEST_F(Mpd, ReportsTheSongThePlayStateAndTheMixer) {
  NEED_MPD();
  testmpd::Server server;
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(unixSocket(server.Socket()), Clock::now());
    ASSERT_TRUE(drive(p, [&] { return p.Current().connected; }));
    EXPECT_EQ(p.Current().state, PlayState::Stop);
    EXPECT_EQ(p.Current().song, player::Song{});

    server.Play(0);
    ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Play; }));
    const player::State& s = p.Current();
    EXPECT_EQ(s.song.artist, "Ada");
    EXPECT_EQ(s.song.title, "First Light");
    EXPECT_EQ(s.song.album, "Dawn");
    EXPECT_EQ(s.song.file, "one.flac");
    ASSERT_TRUE(s.duration.has_value());
    EXPECT_EQ(*s.duration, 40s);
    EXPECT_EQ(s.sampleRate, 8000u);
    EXPECT_EQ(s.channels, 1u);
    EXPECT_GE(s.volume, 0);
    const uint64_t version = s.version;

    server.Volume(30);
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 30; }));
    server.Pause();
    ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Pause; }));
    server.Next();
    ASSERT_TRUE(drive(p, [&] { return p.Current().song.title == "Second Wind"; }));
    EXPECT_EQ(p.Current().song.artist, "Bo");
    EXPECT_GT(p.Current().version, version);
    // Once quiet, waiting on the player's next change, nothing is due by time.
    EXPECT_TRUE(drive(
        p, [&] { return p.Deadline() == Clock::time_point::max(); }, 2s));
  });
  EXPECT_NE(log.find("level=info msg=\"player connected\" player=" + server.Socket() + "\n"), std::string::npos) << log;
}

TEST_F(Mpd, SendsCommandsOverItsOwnConnection) {
  NEED_MPD();
  testmpd::Server server;
  server.Volume(50);
  using K = player::Command::Kind;
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(unixSocket(server.Socket()), Clock::now());
    // Before the connection: dropped, nothing queued for later.
    p.Send({K::Play});
    ASSERT_TRUE(drive(p, [&] { return p.Current().connected; }));
    EXPECT_EQ(server.Now().state, "stop");

    p.Send({K::Pause});  // plays when stopped
    ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Play; }));
    p.Send({K::Pause});
    ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Pause; }));
    p.Send({K::Next});
    ASSERT_TRUE(drive(p, [&] { return p.Current().song.title == "Second Wind"; }));
    p.Send({K::Previous});
    ASSERT_TRUE(drive(p, [&] { return p.Current().song.title == "First Light"; }));
    // Two in one go, and MPD keeps the volume within 0 to 100.
    p.Send({K::Volume, 7});
    p.Send({K::Volume, -3});
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 54; })) << p.Current().volume;
    p.Send({K::Volume, 100});
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 100; })) << p.Current().volume;
    // A fast turn sums past what MPD takes (-100 to 100, and 0 to 100 from
    // where it is): it goes to the end stop.
    server.Volume(90);
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 90; })) << p.Current().volume;
    p.Send({K::Volume, 120});
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 100; })) << p.Current().volume;
    p.Send({K::Volume, -500000});
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 0; })) << p.Current().volume;
    p.Send({K::Volume, 30});
    p.Send({K::Volume, 90});  // from 30, not from 0
    ASSERT_TRUE(drive(p, [&] { return p.Current().volume == 100; })) << p.Current().volume;
    p.Send({K::Stop});
    ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Stop; }));
    EXPECT_TRUE(drive(
        p, [&] { return p.Deadline() == Clock::time_point::max(); }, 2s));
  });
  // One connection all along.
  EXPECT_EQ(log.find("player connection lost"), std::string::npos) << log;
  EXPECT_EQ(log.find("player command failed"), std::string::npos) << log;
}

TEST_F(Mpd, APlayerThatChangesWithoutPauseIsAskedAtTheGlasssPace) {
  NEED_MPD();
  testmpd::Server server;
  player::Mpd p(unixSocket(server.Socket()), Clock::now());
  ASSERT_TRUE(drive(p, [&] { return p.Current().connected; }));
  // Another client sets the volume as fast as MPD takes it.
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread other([&] {
    mpd_connection* c = mpd_connection_new(server.Socket().c_str(), 0, 5000);
    for (unsigned v = 0; c != nullptr && !stop; v = (v + 1) % 100, ++changes) {
      if (!mpd_run_set_volume(c, v)) break;
    }
    if (c != nullptr) mpd_connection_free(c);
  });
  const uint64_t before = p.Current().version;
  const auto start = Clock::now();
  drive(
      p, [] { return false; }, 1500ms);
  const auto took = Clock::now() - start;
  stop = true;
  other.join();
  const uint64_t states = p.Current().version - before;
  // An emulated machine may be too slow to change it faster than it is asked.
  if (changes.load() <= 100) GTEST_SKIP() << "the other client set the volume only " << changes.load() << " times";
  EXPECT_GE(states, 1u);
  // At most one state a frame of the visuals (30 a second), and one more for the start.
  EXPECT_LE(states, uint64_t(took / std::chrono::microseconds(1000000 / 30)) + 2) << changes.load() << " changes";
}

TEST_F(Mpd, ALostPlayerEmptiesTheStateAndIsFoundAgainWhenItReturns) {
  NEED_MPD();
  testmpd::Server server;
  server.Play(2);
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(unixSocket(server.Socket()), Clock::now());
    ASSERT_TRUE(drive(p, [&] { return p.Current().song.title == "Third Time"; }));

    server.Stop();
    ASSERT_TRUE(drive(p, [&] { return !p.Current().connected; }));
    const auto lost = Clock::now();
    EXPECT_EQ(p.Current().state, PlayState::Unknown);
    EXPECT_EQ(p.Current().song, player::Song{});
    EXPECT_EQ(p.Current().volume, -1);
    EXPECT_LE(p.Deadline(), lost + 1s);
    // Two attempts fail while it is away (after 1 s and 2 s more).
    EXPECT_FALSE(drive(
        p, [&] { return p.Current().connected; }, 3500ms));

    server.Start();
    ASSERT_TRUE(drive(
        p, [&] { return p.Current().state == PlayState::Play; }, 6s));
    EXPECT_EQ(p.Current().song.title, "Third Time");
  });
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("msg=\"player connection lost\" error="), 1u) << log;
  EXPECT_EQ(count("msg=\"player not available\""), 0u) << log;
  EXPECT_EQ(count("msg=\"player connected\""), 2u) << log;
}

TEST_F(Mpd, AnAbsentPlayerIsTriedAgainWithGrowingWaitsAndLoggedOnce) {
  // No MPD needed: nothing listens at this path, so each attempt fails at
  // once and virtual instants suffice.
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(unixSocket("/nonexistent/sondril-test/socket"), Clock::time_point{});
    Clock::time_point t{};
    EXPECT_FALSE(p.Advance(0, t));
    for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
      ASSERT_EQ(p.Deadline(), t + wait);
      EXPECT_EQ(p.Fd(), -1);
      EXPECT_FALSE(p.Advance(0, t + wait - 1ms));  // not yet due: no attempt
      t += wait;
      EXPECT_FALSE(p.Advance(0, t));
    }
    EXPECT_FALSE(p.Current().connected);
  });
  EXPECT_EQ(log.find("player not available"), log.rfind("player not available")) << log;
  EXPECT_NE(log.find("level=info msg=\"player not available\" error=\"connect: no such file or directory\" "
                     "player=/nonexistent/sondril-test/socket\n"),
            std::string::npos)
      << log;
}

TEST_F(Mpd, SendsThePassword) {
  NEED_MPD();
  testmpd::Server server("s3cret");
  server.Play(1);
  player::Mpd right(unixSocket(server.Socket(), "s3cret"), Clock::now());
  ASSERT_TRUE(drive(right, [&] { return right.Current().state == PlayState::Play; }));
  EXPECT_EQ(right.Current().song.title, "Second Wind");

  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd wrong(unixSocket(server.Socket(), "guess"), Clock::now());
    EXPECT_FALSE(drive(
        wrong, [&] { return wrong.Current().connected; }, 1500ms));
  });
  EXPECT_NE(log.find("msg=\"player not available\" error=\"incorrect password\""), std::string::npos) << log;
}

TEST_F(Mpd, ReachesAPlayerOverTCPByName) {
  NEED_MPD();
  const int port = testmpd::FreePort();
  testmpd::Server server("", port);
  server.Play(0);
  player::Address a;
  a.host = "localhost";  // resolved off the loop; ::1 may refuse before 127.0.0.1 answers
  a.port = std::to_string(port);
  player::Mpd p(a, Clock::now());
  ASSERT_TRUE(drive(p, [&] { return p.Current().state == PlayState::Play; }));
  EXPECT_EQ(p.Current().song.title, "First Light");
}

}  // namespace
