// AirPlay through shairport-sync's metadata pipe. The fixtures speak the
// pipe's format as shairport-sync 3.3.8 and 4.3.7 write it (rtsp.c's
// metadata_process; described in the README of shairport-sync-metadata-reader):
// one item per line, type and code as 8 hex digits, the payload's length in
// bytes, and the payload in base64 on a line of its own.
#include "player/shairport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "base/log.h"
#include "config/capture.h"
#include "testairplay/items.h"

namespace {

using namespace std::chrono_literals;
using player::Clock;
using player::PlayState;

// A bundle of tags, the progress and the volume, byte for byte as
// shairport-sync sends them for "Wait" by Maroon 5.
constexpr std::string_view kWait =
    "<item><type>73736e63</type><code>70626567</code><length>0</length></item>\n"
    "<item><type>73736e63</type><code>6d647374</code><length>10</length>\n"
    "<data encoding=\"base64\">\n"
    "MTA3NDk5OTQzOQ==</data></item>\n"
    "<item><type>636f7265</type><code>61736172</code><length>8</length>\n"
    "<data encoding=\"base64\">\n"
    "TWFyb29uIDU=</data></item>\n"
    "<item><type>636f7265</type><code>6d696e6d</code><length>4</length>\n"
    "<data encoding=\"base64\">\n"
    "V2FpdA==</data></item>\n"
    "<item><type>636f7265</type><code>6173746d</code><length>4</length>\n"
    "<data encoding=\"base64\">\n"
    "AALojg==</data></item>\n"
    "<item><type>73736e63</type><code>6d64656e</code><length>10</length>\n"
    "<data encoding=\"base64\">\n"
    "MTA3NDk5OTQzOQ==</data></item>\n"
    "<item><type>73736e63</type><code>70726772</code><length>32</length>\n"
    "<data encoding=\"base64\">\n"
    "MTA3MjgyMzA5My8xMDc0OTk5NDM5LzEwODEyMzA0NDQ=</data></item>\n"
    "<item><type>73736e63</type><code>70766f6c</code><length>23</length>\n"
    "<data encoding=\"base64\">\n"
    "LTE4LjAwLDAuMDAsLTk2LjMwLDAuMDA=</data></item>\n";

using testairplay::item;

struct Seen {
  std::vector<std::pair<uint32_t, std::string>> items;
  player::ShairportItems parser{
      [this](uint32_t, uint32_t code, std::string_view payload) { items.emplace_back(code, std::string(payload)); }};
};

TEST(ShairportItems, SplitsTheDocumentedStreamFedAByteAtATime) {
  Seen whole, bytes;
  whole.parser.Feed(kWait);
  for (char c : kWait) bytes.parser.Feed(std::string_view(&c, 1));
  ASSERT_EQ(whole.items.size(), 8u);
  EXPECT_EQ(whole.items, bytes.items);
  EXPECT_EQ(whole.items[0], std::make_pair(player::Code("pbeg"), std::string()));
  EXPECT_EQ(whole.items[2], std::make_pair(player::Code("asar"), std::string("Maroon 5")));
  EXPECT_EQ(whole.items[4].second, std::string("\x00\x02\xe8\x8e", 4));
  EXPECT_EQ(whole.parser.Skipped(), 0u);
}

TEST(ShairportItems, HostileInputIsSkippedAndTheNextItemStillCounts) {
  Seen s;
  const std::string title = item("core", "minm", "Tide");
  // Opened mid-item; then garbage, a payload that is not base64, a length
  // that does not match, an item whose header never ends, a title over
  // its limit; a picture within its limit is handed over whole.
  s.parser.Feed(title.substr(20));
  s.parser.Feed(title);
  s.parser.Feed("noise <ite <item><type>zz</type></item>\n");
  s.parser.Feed(title);
  s.parser.Feed(
      "<item><type>636f7265</type><code>6d696e6d</code><length>4</length>\n<data "
      "encoding=\"base64\">\nV2$pdA==</data></item>\n");
  s.parser.Feed(
      "<item><type>636f7265</type><code>6d696e6d</code><length>5</length>\n<data "
      "encoding=\"base64\">\nV2FpdA==</data></item>\n");
  s.parser.Feed("<item>" + std::string(300, 'x'));
  s.parser.Feed(title);
  const std::string huge(player::ShairportItems::kMaxOther + 1, 'a');
  s.parser.Feed(item("core", "minm", huge));
  const std::string picture(60000, '\xd8');
  s.parser.Feed(item("ssnc", "PICT", picture));
  s.parser.Feed(title);
  ASSERT_EQ(s.items.size(), 5u);
  for (size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(s.items[i], std::make_pair(player::Code("minm"), std::string("Tide")));
  EXPECT_EQ(s.items[3].first, player::Code("PICT"));
  EXPECT_EQ(s.items[3].second, picture);
  EXPECT_GE(s.parser.Skipped(), 5u);
}

TEST(Shairport, TheItemsMakeTheState) {
  player::Shairport p("/nonexistent", Clock::now());
  const Clock::time_point t0{1000s};
  player::ShairportItems items(
      [&](uint32_t type, uint32_t code, std::string_view payload) { p.Take(type, code, payload, t0); });
  items.Feed(kWait);
  const player::State& s = p.Current();
  EXPECT_EQ(s.state, PlayState::Play);
  EXPECT_EQ(s.song.artist, "Maroon 5");
  EXPECT_EQ(s.song.title, "Wait");
  ASSERT_TRUE(s.duration.has_value());
  EXPECT_EQ(*s.duration, 190606ms) << "the sender's own duration";
  EXPECT_EQ(s.Elapsed(t0), 49350ms);
  EXPECT_EQ(s.Elapsed(t0 + 2s), 51350ms);
  EXPECT_EQ(s.volume, 40);

  // A pause holds the position, a resume runs it on; mute is 0.
  p.Take(player::Code("ssnc"), player::Code("pfls"), "", t0 + 1s);
  EXPECT_EQ(s.state, PlayState::Pause);
  EXPECT_EQ(s.Elapsed(t0 + 9s), 50350ms);
  p.Take(player::Code("ssnc"), player::Code("prsm"), "", t0 + 10s);
  EXPECT_EQ(s.Elapsed(t0 + 11s), 51350ms);
  p.Take(player::Code("ssnc"), player::Code("pvol"), "-144.00,0.00,-96.30,0.00", t0);
  EXPECT_EQ(s.volume, 0);
  // Tags are cleaned: no control characters, no invalid UTF-8.
  p.Take(player::Code("ssnc"), player::Code("mdst"), "", t0);
  p.Take(player::Code("core"), player::Code("minm"), "Line\nBreak\x1b[2J \xff", t0);
  p.Take(player::Code("ssnc"), player::Code("mden"), "", t0);
  EXPECT_EQ(s.song.title, "Line Break [2J \xef\xbf\xbd");
  EXPECT_EQ(s.song.artist, "") << "a bundle replaces the tags whole";
  // The session ends: nothing of it is left but the volume.
  const uint64_t v = s.version;
  p.Take(player::Code("ssnc"), player::Code("pend"), "", t0);
  EXPECT_GT(s.version, v);
  EXPECT_EQ(s.state, PlayState::Stop);
  EXPECT_EQ(s.song, player::Song{});
  EXPECT_FALSE(s.duration.has_value());
}

bool until(base::Loop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!loop.Turn(50ms)) return false;
  }
  return true;
}

// The picture comes after the song's tags (between pcst and pcen) and is the
// cover of that song only: the next song starts without one, an empty picture
// is none, and the end of the session leaves nothing.
TEST(Shairport, ThePictureIsTheCoverOfItsSongOnly) {
  player::Shairport p("/nonexistent", Clock::now());
  const Clock::time_point t0{1000s};
  player::ShairportItems items(
      [&](uint32_t type, uint32_t code, std::string_view payload) { p.Take(type, code, payload, t0); });
  const player::State& s = p.Current();
  items.Feed(kWait);
  EXPECT_EQ(s.picture, nullptr);
  const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(5000, '\x11');
  items.Feed(item("ssnc", "pcst", "1074999439") + item("ssnc", "PICT", jpeg) + item("ssnc", "pcen", "1074999439"));
  ASSERT_NE(s.picture, nullptr);
  EXPECT_EQ(*s.picture, jpeg);
  const auto held = s.picture;
  // The same song's tags again keep it.
  items.Feed(item("ssnc", "mdst", "1") + item("core", "minm", "Wait") + item("core", "asar", "Maroon 5") +
             item("core", "astm", std::string("\x00\x02\xe8\x8e", 4)) + item("ssnc", "mden", "1"));
  EXPECT_EQ(s.picture, held);
  items.Feed(item("ssnc", "mdst", "2") + item("core", "minm", "Animals") + item("ssnc", "mden", "2"));
  EXPECT_EQ(s.song.title, "Animals");
  EXPECT_EQ(s.picture, nullptr) << "the last song's picture is not this one's";
  items.Feed(item("ssnc", "PICT", jpeg));
  ASSERT_NE(s.picture, nullptr);
  items.Feed(item("ssnc", "PICT", ""));
  EXPECT_EQ(s.picture, nullptr) << "an empty picture is none";
  items.Feed(item("ssnc", "PICT", jpeg) + item("ssnc", "pend", ""));
  EXPECT_EQ(s.picture, nullptr);
}

TEST(Shairport, ReadsThePipeInTheLoopAndOutlivesItsWriter) {
  base::log::SetTerminalLayout(false);
  char tmpl[] = "/tmp/sondril-airplay-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, pipe = dir + "/metadata";
  base::Loop loop;
  player::Shairport p(pipe, Clock::now());
  p.Attach(loop);
  const std::string log = testutil::CaptureFd(2, [&] {
    // Not there yet: logged once, tried again after the back-off.
    ASSERT_TRUE(loop.Turn(0ms).has_value());
    EXPECT_FALSE(p.Current().connected);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(until(
        loop, [&] { return p.Current().connected; }, 3s));

    int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string head(kWait.substr(0, 200));
    ASSERT_EQ(::write(writer, head.data(), head.size()), ssize_t(head.size()));
    // A writer stalled mid-item holds nothing up.
    EXPECT_TRUE(*loop.Turn(100ms));
    EXPECT_FALSE(*loop.Turn(0ms));
    const std::string rest(kWait.substr(200));
    ASSERT_EQ(::write(writer, rest.data(), rest.size()), ssize_t(rest.size()));
    ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Wait"; }));

    // shairport-sync ends: what it played is over, and the hang-up does not
    // keep the loop awake.
    ::close(writer);
    ASSERT_TRUE(until(loop, [&] { return p.Current().state == PlayState::Stop; }));
    EXPECT_EQ(p.Current().song.title, "");
    EXPECT_FALSE(*loop.Turn(0ms));
    // It comes back and its first item is cut: the rest is read.
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string again = std::string(kWait.substr(30)) + item("ssnc", "mdst", "") + item("core", "minm", "Tide") +
                              item("ssnc", "mden", "");
    ASSERT_EQ(::write(writer, again.data(), again.size()), ssize_t(again.size()));
    ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Tide"; }));
    ::close(writer);
  });
  std::filesystem::remove_all(dir);
  EXPECT_NE(log.find("msg=\"player not available\""), std::string::npos) << log;
  EXPECT_EQ(log.find("player not available"), log.rfind("player not available")) << log;
  EXPECT_NE(log.find("msg=\"player connected\" player=\"AirPlay at " + pipe + "\"\n"), std::string::npos) << log;
}

}  // namespace
