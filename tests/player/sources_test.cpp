// The sources of the player block and which of them is shown, with stand-in
// sources whose state the test sets, on a virtual clock.
#include "player/sources.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"

namespace {

using namespace std::chrono_literals;
using player::Clock;
using player::PlayState;
using player::SourceEntry;

// Each case pairs a comma-separated type list with a host string. A source gets the part of host
// named for it, or an empty address when host names none, as mpris does in the third case. A
// single "mpd" type keeps a bare host whole, commas and colons included, but still strips a
// leading "mpd=". Spaces around names and addresses are trimmed.
TEST(ParseSources, TypeAndHost) {
  struct Case {
    const char* type;
    const char* host;
    std::vector<SourceEntry> want;
  };
  const Case cases[] = {
      {"mpd", "", {{"mpd", ""}}},
      // A configuration of one MPD: its host whole, commas and all.
      {"mpd", "/run/mpd,2/socket", {{"mpd", "/run/mpd,2/socket"}}},
      {"mpd", "[::1]:6600", {{"mpd", "[::1]:6600"}}},
      {"mpd", "mpd=localhost:6601", {{"mpd", "localhost:6601"}}},
      {"mpd,mpris,lms",
       "mpd=/run/mpd/socket, lms=192.168.1.20:9090/b8:27:eb:12:34:56",
       {{"mpd", "/run/mpd/socket"}, {"mpris", ""}, {"lms", "192.168.1.20:9090/b8:27:eb:12:34:56"}}},
      // A bare address belongs to MPD, wherever it stands.
      {" lms , mpd ", "lms=nas:9090, /run/mpd/socket", {{"lms", "nas:9090"}, {"mpd", "/run/mpd/socket"}}},
      {"shairport-sync,librespot", "", {{"shairport-sync", ""}, {"librespot", ""}}},
  };
  // ASSERT stops at the first case that fails to parse and prints its error, so later cases are
  // not checked against a missing value.
  for (const Case& c : cases) {
    auto got = player::ParseSources(c.type, c.host);
    ASSERT_TRUE(got.has_value()) << c.type << " / " << c.host << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.type << " / " << c.host;
  }
}

// Each case expects the exact error message. A trailing comma yields an empty type name, which is
// reported like an unknown one. A bare address counts as MPD's even when type lacks mpd, and a
// bare and a named address for mpd together are two addresses.
TEST(ParseSources, Errors) {
  struct Case {
    const char* type;
    const char* host;
    const char* error;
  };
  const Case cases[] = {
      {"vlc", "", "player type \"vlc\" is not available"},
      {"mpd,", "", "player type \"\" is not available"},
      {"mpd,mpris,mpd", "", "player type names \"mpd\" twice"},
      {"mpd,mpris", "lms=nas:9090", "host gives an address to \"lms\", which type does not name"},
      {"mpris,lms", "/run/mpd/socket", "host gives an address to \"mpd\", which type does not name"},
      {"mpd,mpris", "a:1, mpd=b:2", "host gives \"mpd\" two addresses"},
  };
  for (const Case& c : cases) {
    auto got = player::ParseSources(c.type, c.host);
    ASSERT_FALSE(got.has_value()) << c.type << " / " << c.host;
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

// MpdAddress returns a result holding an optional address. An outer failure means the block is
// invalid, and an empty inner value means MPD is not a source. The block's fields are type, host
// and password, in that order.
TEST(MpdAddress, FromTheBlockOrNoneWhenMpdIsNotASource) {
  config::Player block{"mpd,mpris", "mpris=x, mpd=/run/mpd/socket", "pw"};
  auto a = player::MpdAddress(block);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  ASSERT_TRUE(a->has_value());
  // The mpris part of host is ignored here, and only MPD's path is taken.
  EXPECT_EQ((*a)->path, "/run/mpd/socket");
  EXPECT_EQ((*a)->password, "pw");
  block = {"mpris", std::nullopt, std::nullopt};
  a = player::MpdAddress(block);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_FALSE(a->has_value());
  // "nas:none" makes the whole call fail, unlike the mpris-only block, which succeeds with no
  // address.
  block = {"mpd", "nas:none", std::nullopt};
  EXPECT_FALSE(player::MpdAddress(block).has_value());
}

// A source whose state the test sets; it records the commands it gets.
class Fake : public player::Player {
 public:
  const player::State& Current() const override { return state; }
  void Send(const player::Command& c) override { sent.push_back(c.kind); }
  // Every action is reported as possible except Next, which depends on canNext, so the test can
  // make one source lack it.
  bool Can(player::Command::Kind k) const override { return k != player::Command::Kind::Next || canNext; }
  void Attach(base::Loop&) override {}

  // Replaces the whole song, not just its title, and bumps version on each call, so Sources sees a
  // new report even when the text is unchanged. Fields such as source, volume and duration are
  // left as the test set them.
  void set(PlayState s, std::string title) {
    state.connected = true;
    state.state = s;
    state.song = {};
    state.song.title = std::move(title);
    ++state.version;
  }
  player::State state;
  std::vector<player::Command::Kind> sent;
  bool canNext = true;
};

// Builds three fakes in order of preference: MPD, AirPlay, Bluetooth. Sources owns them, and the
// raw pointers stay valid for Three's lifetime so the test can set their state. The hold defaults
// to 10 s.
struct Three {
  Fake *mpd, *air, *bt;
  std::unique_ptr<player::Sources> sources;
  Three(Clock::duration hold = 10s) {
    auto a = std::make_unique<Fake>(), b = std::make_unique<Fake>(), c = std::make_unique<Fake>();
    mpd = a.get();
    air = b.get();
    bt = c.get();
    // The Bluetooth fake reports "Phone" as its source, and the shown name then comes from the
    // state instead of the list's label, as the last check of the second test shows.
    c->state.source = "Phone";  // a source that names itself
    std::vector<player::Sources::Source> list;
    list.push_back({"MPD", std::move(a)});
    list.push_back({"AirPlay", std::move(b)});
    list.push_back({"Bluetooth", std::move(c)});
    sources = std::make_unique<player::Sources>(std::move(list), hold);
  }
  // The shown source's name and song title are joined by a colon, for example "AirPlay:Tide", or
  // "MPD:" when there is no title.
  std::string shown() const { return sources->Current().source + ":" + sources->Current().song.title; }
};

TEST(Sources, TheOneThatMostRecentlyBeganToPlayIsShownAndAPausedOneHoldsTheGlass) {
  Three t;
  const Clock::time_point t0{1000s};
  // None plays: the first in order of preference.
  t.mpd->set(PlayState::Stop, "");
  // Follow reads each source at the given instant and picks the one shown. A Deadline of max means
  // no hold is running.
  t.sources->Follow(t0);
  EXPECT_EQ(t.shown(), "MPD:");
  EXPECT_EQ(t.sources->Deadline(), Clock::time_point::max());

  t.mpd->set(PlayState::Play, "Dawn");
  t.sources->Follow(t0 + 1s);
  EXPECT_EQ(t.shown(), "MPD:Dawn");
  // Another begins: shown at once.
  t.air->set(PlayState::Play, "Tide");
  t.sources->Follow(t0 + 2s);
  EXPECT_EQ(t.shown(), "AirPlay:Tide");
  EXPECT_EQ(t.sources->Deadline(), Clock::time_point::max()) << "the shown one plays";

  // It pauses: it stays for the hold, then the one still playing is shown.
  t.air->set(PlayState::Pause, "Tide");
  t.sources->Follow(t0 + 3s);
  EXPECT_EQ(t.shown(), "AirPlay:Tide");
  EXPECT_EQ(t.sources->Current().state, PlayState::Pause);
  // AirPlay pauses at t0+3s, so with the 10 s hold it stays shown until t0+13s, when MPD, still
  // playing, takes over.
  EXPECT_EQ(t.sources->Deadline(), t0 + 13s);
  t.sources->Follow(t0 + 12s);
  EXPECT_EQ(t.shown(), "AirPlay:Tide");
  t.sources->Follow(t0 + 13s);
  EXPECT_EQ(t.shown(), "MPD:Dawn");
  EXPECT_EQ(t.sources->Deadline(), Clock::time_point::max());

  // The paused one resumes: it began to play again, so it is shown again.
  t.air->set(PlayState::Play, "Tide");
  t.sources->Follow(t0 + 14s);
  EXPECT_EQ(t.shown(), "AirPlay:Tide");

  // Everything stops: the last shown stays after the hold.
  t.air->set(PlayState::Stop, "");
  t.mpd->set(PlayState::Stop, "");
  // Nothing plays, so nothing can take over, and AirPlay stays shown past the hold with no
  // deadline.
  t.sources->Follow(t0 + 15s);
  t.sources->Follow(t0 + 60s);
  EXPECT_EQ(t.shown(), "AirPlay:");
  EXPECT_EQ(t.sources->Deadline(), Clock::time_point::max());
}

TEST(Sources, AfterTheHoldTheOneThatBeganMostRecentlyAmongThoseThatPlay) {
  Three t(5s);
  const Clock::time_point t0{1000s};
  t.bt->set(PlayState::Play, "Call");
  t.sources->Follow(t0);
  t.mpd->set(PlayState::Play, "Dawn");
  t.sources->Follow(t0 + 1s);
  t.air->set(PlayState::Play, "Tide");
  t.sources->Follow(t0 + 2s);
  t.air->set(PlayState::Stop, "");
  t.sources->Follow(t0 + 3s);
  // AirPlay stopped at t0+3s, and the 5 s hold ends at t0+8s. Of the two still playing, Bluetooth
  // began at t0 and MPD at t0+1s, so MPD is shown.
  t.sources->Follow(t0 + 8s);
  EXPECT_EQ(t.shown(), "MPD:Dawn") << "MPD began after the phone";
  // Two begin in the same wake-up: the first in order of preference.
  t.mpd->set(PlayState::Pause, "Dawn");
  t.sources->Follow(t0 + 9s);
  t.air->set(PlayState::Play, "Tide");
  t.bt->set(PlayState::Pause, "Call");
  t.sources->Follow(t0 + 10s);
  t.bt->set(PlayState::Play, "Call");
  t.mpd->set(PlayState::Play, "Dawn");
  // AirPlay began at t0+10s. MPD and Bluetooth both begin in the t0+11s wake-up, which is more
  // recent, and the tie goes to MPD, which comes first in preference.
  t.sources->Follow(t0 + 11s);
  EXPECT_EQ(t.shown(), "MPD:Dawn");
  // A source that names itself keeps its own name.
  t.mpd->set(PlayState::Stop, "");
  t.sources->Follow(t0 + 12s);
  // MPD stops at t0+12s, and the hold ends at t0+17s. Bluetooth, which began at t0+11s, beats
  // AirPlay, which began at t0+10s.
  t.sources->Follow(t0 + 17s);
  EXPECT_EQ(t.shown(), "Phone:Call");
}

TEST(Sources, TheStateIsTheShownSourcesWholeAndItsVersionMoves) {
  Three t;
  const Clock::time_point t0{1000s};
  t.mpd->set(PlayState::Play, "Dawn");
  t.mpd->state.volume = 40;
  t.mpd->state.duration = 200s;
  t.mpd->state.elapsed = 30s;
  t.mpd->state.at = t0;
  t.sources->Follow(t0);
  const uint64_t v1 = t.sources->Current().version;
  // The report says 30 s at t0, so five seconds on the position reads 35 s.
  EXPECT_EQ(t.sources->Current().Elapsed(t0 + 5s), 35s) << "the position runs on from the source's report";
  // A source that knows less: nothing of MPD's is left over.
  t.air->set(PlayState::Play, "Tide");
  t.sources->Follow(t0 + 1s);
  const player::State& s = t.sources->Current();
  EXPECT_GT(s.version, v1);
  // AirPlay's fake keeps its default volume and duration, so the copy is whole, with nothing
  // merged from MPD.
  EXPECT_EQ(s.volume, -1);
  EXPECT_FALSE(s.duration.has_value());
  EXPECT_EQ(s.song.title, "Tide");
  // A change of a source not shown changes nothing shown.
  const uint64_t v2 = s.version;
  t.mpd->set(PlayState::Play, "Dusk");
  t.mpd->state.state = PlayState::Play;
  t.sources->Follow(t0 + 2s);
  // MPD's own version moved, but AirPlay began later and is still shown, so the shown version
  // stays v2.
  EXPECT_EQ(t.sources->Current().version, v2);
  t.air->set(PlayState::Play, "Tide 2");
  t.sources->Follow(t0 + 3s);
  EXPECT_EQ(t.shown(), "AirPlay:Tide 2");
  EXPECT_GT(t.sources->Current().version, v2);
}

TEST(Sources, CommandsGoToTheShownSourceAndAMissingActionIsLoggedOnce) {
  Three t;
  const Clock::time_point t0{1000s};
  t.mpd->set(PlayState::Play, "Dawn");
  t.sources->Follow(t0);
  t.sources->Send({player::Command::Kind::Pause});
  t.air->set(PlayState::Play, "Tide");
  t.air->canNext = false;
  t.sources->Follow(t0 + 1s);
  base::log::SetTerminalLayout(false);
  const std::string log = testutil::CaptureFd(2, [&] {
    // AirPlay is shown and cannot do Next, so both Next commands are dropped and only the Volume
    // command reaches it.
    t.sources->Send({player::Command::Kind::Next});
    t.sources->Send({player::Command::Kind::Next});
    t.sources->Send({player::Command::Kind::Volume, 2});
  });
  EXPECT_EQ(t.mpd->sent, (std::vector<player::Command::Kind>{player::Command::Kind::Pause}));
  EXPECT_EQ(t.air->sent, (std::vector<player::Command::Kind>{player::Command::Kind::Volume}));
  EXPECT_NE(log.find("msg=\"player has no such action\" action=next source=AirPlay\n"), std::string::npos) << log;
  // find and rfind agree only when the text occurs once, and the check above shows it occurs at
  // all.
  EXPECT_EQ(log.find("no such action"), log.rfind("no such action")) << "once: " << log;
}

}  // namespace
