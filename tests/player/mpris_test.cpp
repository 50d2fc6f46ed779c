// The MPRIS source against real players: a private session bus
// (dbus-daemon) with mpv and its MPRIS plug-in, and playerctl to steer them
// and to see that the knob's actions arrive.
#include "player/mpris.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "config/capture.h"
#include "testbus/bus.h"

namespace {

using namespace std::chrono_literals;
using player::Clock;
using player::PlayState;

#define NEED_BUS()                                                                                           \
  do {                                                                                                       \
    if (auto missing = testbus::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// Steps the loop until `done` holds or `limit` has passed.
bool until(base::Loop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    auto r = loop.Turn(50ms);
    if (!r) return false;
  }
  return true;
}

class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    base::log::SetLevel(base::log::Level::Info);
    base::log::SetTerminalLayout(false);
  }
};

TEST_F(Mpris, FollowsAPlayerBySignalsAndSendsItTheKnobsActions) {
  NEED_BUS();
  testbus::Bus bus;
  base::Loop loop;  // before the source, which forgets its descriptors in it
  player::Mpris source({{"session bus", bus.Address()}}, Clock::now());
  source.Attach(loop);
  std::string log = testutil::CaptureFd(2, [&] {
    // The bus is there, no player yet.
    ASSERT_TRUE(until(
                    loop, [&] { return false; }, 300ms) == false);
    EXPECT_FALSE(source.Current().connected);

    // mpv-mpris names a cover file beside the song as its art.
    { std::ofstream(bus.Dir() + "/cover.jpg", std::ios::binary) << "\xff\xd8\xff"; }
    testbus::Mpv mpv(bus, "Tide", "Sea", "Shore");
    ASSERT_TRUE(until(loop, [&] { return source.Current().song.title == "Tide"; }));
    ASSERT_TRUE(until(loop, [&] { return source.Current().state == PlayState::Play; }));
    const player::State& s = source.Current();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.source, "mpv") << "its Identity";
    EXPECT_EQ(s.song.artist, "Sea");
    EXPECT_EQ(s.song.album, "Shore");
    ASSERT_TRUE(s.duration.has_value());
    EXPECT_EQ(*s.duration, 60s);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.coverUrl, "file://" + bus.Dir() + "/cover.jpg");

    // Steered from outside: the change comes as a signal, at once.
    const auto asked = Clock::now();
    bus.Playerctl("mpv", {"pause"});
    ASSERT_TRUE(until(loop, [&] { return source.Current().state == PlayState::Pause; }));
    EXPECT_LT(Clock::now() - asked, 500ms);
    const auto held = source.Current().Elapsed(Clock::now());
    EXPECT_EQ(source.Current().Elapsed(Clock::now() + 5s), held) << "a paused position stands still";

    // The knob's actions reach the player.
    source.Send({player::Command::Kind::Pause});
    ASSERT_TRUE(until(loop, [&] { return source.Current().state == PlayState::Play; }));
    EXPECT_EQ(bus.Playerctl("mpv", {"status"}), "Playing");
    source.Send({player::Command::Kind::Volume, -30});
    ASSERT_TRUE(until(loop, [&] { return source.Current().volume == 70; }));
    EXPECT_EQ(bus.Playerctl("mpv", {"volume"}).substr(0, 4), "0.70");
    source.Send({player::Command::Kind::Next});  // one track: mpv ends, and leaves the bus
  });
  // The player goes away: nothing of it is left.
  ASSERT_TRUE(until(loop, [&] { return source.Players() == 0; }));
  EXPECT_FALSE(source.Current().connected);
  EXPECT_EQ(source.Current().song.title, "");
  EXPECT_NE(log.find("msg=\"player connected\" player=\"MPRIS on the session bus\""), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"MPRIS player found\" player=org.mpris.MediaPlayer2.mpv"), std::string::npos) << log;
}

TEST_F(Mpris, TheOneThatBeganToPlayLastIsItsStateAndALostBusIsFoundAgain) {
  NEED_BUS();
  auto bus = std::make_unique<testbus::Bus>();
  base::Loop loop;
  player::Mpris source({{"session bus", bus->Address()}}, Clock::now());
  source.Attach(loop);
  std::string log = testutil::CaptureFd(2, [&] {
    testbus::Mpv first(*bus, "Tide", "Sea", "Shore");
    ASSERT_TRUE(until(loop, [&] { return source.Current().state == PlayState::Play; }));
    testbus::Mpv second(*bus, "Dune", "Sand", "Desert", /*paused=*/true);
    ASSERT_TRUE(until(loop, [&] { return source.Players() == 2; }));
    EXPECT_EQ(source.Current().song.title, "Tide") << "a paused newcomer does not take over";
    bus->Playerctl("mpv.instance" + std::to_string(second.Pid()), {"play"});
    ASSERT_TRUE(until(loop, [&] { return source.Current().song.title == "Dune"; }));
    bus->Playerctl("mpv.instance" + std::to_string(second.Pid()), {"pause"});
    ASSERT_TRUE(until(loop, [&] { return source.Current().song.title == "Tide"; })) << "the one still playing";

    // The bus goes away: the state empties, the loss is logged once.
    bus->Stop();
    ASSERT_TRUE(until(loop, [&] { return !source.Current().connected; }));
    EXPECT_EQ(source.Players(), 0u);
    (void)until(
        loop, [] { return false; }, 2500ms);  // tried again after 1 s, then 2 s
    // It comes back, with a player on it: found again.
    bus->Start();
    testbus::Mpv third(*bus, "Reef", "Coral", "Atoll");
    ASSERT_TRUE(until(
        loop, [&] { return source.Current().song.title == "Reef"; }, 10s));
  });
  EXPECT_NE(log.find("msg=\"player connection lost\" error=\"D-Bus: connection reset by peer\" player=\"MPRIS on the "
                     "session bus\"\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("player connection lost"), log.rfind("player connection lost")) << log;
  EXPECT_NE(log.find("player connected"), log.rfind("player connected")) << "twice: " << log;
}

}  // namespace
