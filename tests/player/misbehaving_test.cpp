// The MPD connection against players that misbehave after a good first
// answer: a reply without end, one that stops mid-line, lines longer than
// any tag, and the audio formats MPD writes for float and DSD.
#include <poll.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"
#include "drive.h"
#include "fakempd.h"
#include "player/mpd.h"

namespace {

using player::Clock;
using namespace std::chrono_literals;

player::Address at(const std::string& path) {
  player::Address a;
  a.path = path;
  return a;
}

using playertest::drive;

size_t count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t i = log.find(text); i != std::string::npos; i = log.find(text, i + 1)) ++n;
  return n;
}

const std::string kSong = "file: a.flac\nArtist: Ada\nTitle: First Light\nOK\n";

class Misbehaving : public ::testing::Test {
 protected:
  void SetUp() override {
    base::log::SetLevel(base::log::Level::Info);
    base::log::SetTerminalLayout(false);
  }
};

TEST_F(Misbehaving, AReplyWithoutEndIsDroppedAtItsBound) {
  fakempd::Server server([](fakempd::Peer& peer) {
    if (!fakempd::FirstState(peer, kSong) || !peer.Write("changed: player\nOK\n")) return;
    while (auto line = peer.Line()) {
      if (*line == "status") peer.Write(fakempd::kStatus);
      if (*line == "currentsong") {
        // Tags without an OK, until the client hangs up.
        peer.Write("file: a.flac\n");
        const std::string tag = "Comment: " + std::string(4000, 'x') + "\n";
        while (peer.Write(tag)) {
        }
        return;
      }
    }
  });
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(at(server.Socket()), Clock::now());
    ASSERT_TRUE(drive(p, [&] { return p.Current().song.title == "First Light"; }));
    ASSERT_TRUE(drive(p, [&] { return !p.Current().connected; }));
    // The back-off has begun.
    EXPECT_EQ(p.Fd(), -1);
    EXPECT_LE(p.Deadline(), Clock::now() + 1s);
  });
  EXPECT_EQ(count(log, "msg=\"player connection lost\" error=\"a reply longer than 1024 KiB\""), 1u) << log;
  EXPECT_EQ(count(log, "msg=\"player"), 2u) << log;  // connected, lost
}

TEST_F(Misbehaving, AReplyThatStopsMidLineTimesOut) {
  fakempd::Server server([](fakempd::Peer& peer) {
    if (!fakempd::FirstState(peer, kSong) || !peer.Write("changed: mixer\nOK\n")) return;
    while (auto line = peer.Line()) {
      if (*line == "status") {
        peer.Write("volume: 4");
        peer.Hold();
        return;
      }
    }
  });
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(at(server.Socket()), Clock::now());
    ASSERT_TRUE(drive(p, [&] { return p.Current().connected; }));
    EXPECT_FALSE(drive(
        p, [&] { return !p.Current().connected; }, 300ms));  // half a line is no reply
    // The status asked for after the change is due within the reply time.
    const auto due = p.Deadline();
    EXPECT_LE(due, Clock::now() + player::Mpd::kReplyTime);
    EXPECT_GT(due, Clock::now() + player::Mpd::kReplyTime / 2);
    EXPECT_FALSE(p.Advance(0, due - 1ms));
    EXPECT_TRUE(p.Current().connected);
    EXPECT_TRUE(p.Advance(0, due));
    EXPECT_FALSE(p.Current().connected);
    EXPECT_EQ(p.Fd(), -1);
  });
  EXPECT_EQ(count(log, "msg=\"player connection lost\" error=\"timed out\""), 1u) << log;
}

TEST_F(Misbehaving, LongLinesAreReadAndTheConnectionKept) {
  // A 5,000-character title (of three-byte characters), a file name past
  // the longest line taken, and tags after them that must still be read.
  std::string title;
  for (int i = 0; i < 5000; ++i) title += "\xe9\x9f\xb3";  // 音
  const std::string song = "file: " + std::string(100000, 'f') + "\nTitle: " + title + "\nArtist: Ada\nOK\n";
  fakempd::Server server([&](fakempd::Peer& peer) {
    if (fakempd::FirstState(peer, song)) peer.Hold();
  });
  std::string log = testutil::CaptureFd(2, [&] {
    player::Mpd p(at(server.Socket()), Clock::now());
    ASSERT_TRUE(drive(p, [&] { return p.Current().connected; }));
    const player::Song& s = p.Current().song;
    EXPECT_EQ(s.artist, "Ada");
    // Cut for the glass at a character's start.
    EXPECT_EQ(s.title.size(), 1023u);
    EXPECT_EQ(s.title.substr(0, 6), "\xe9\x9f\xb3\xe9\x9f\xb3");
    EXPECT_EQ(s.title.substr(1020), "\xe9\x9f\xb3");
    EXPECT_EQ(s.file, std::string(player::Mpd::kMaxLine - 6, 'f'));
    EXPECT_FALSE(drive(
        p, [&] { return !p.Current().connected; }, 300ms));
  });
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(count(log, "player connection lost"), 0u) << log;
}

TEST(AudioFormat, ReadsMPDsGrammar) {
  using player::Samples;
  struct {
    const char* text;
    unsigned rate, bits, channels;
    Samples samples;
  } cases[] = {
      {"44100:16:2", 44100, 16, 2, Samples::Integer}, {"96000:24:6", 96000, 24, 6, Samples::Integer},
      {"44100:f:2", 44100, 32, 2, Samples::Float},    {"dsd64:2", 352800, 0, 2, Samples::Dsd},
      {"dsd512:1", 2822400, 0, 1, Samples::Dsd},      {"352800:dsd:2", 352800, 0, 2, Samples::Dsd},
      {"*:24:2", 0, 24, 2, Samples::Integer},         {"48000:*:*", 48000, 0, 0, Samples::Integer},
      {"garbage", 0, 0, 0, Samples::Integer},         {"44100:x:2", 44100, 0, 2, Samples::Integer},
  };
  for (const auto& c : cases) {
    player::State s;
    s.bits = 99;  // left from before: replaced
    player::ParseAudioFormat(c.text, s);
    EXPECT_EQ(s.sampleRate, c.rate) << c.text;
    EXPECT_EQ(s.bits, c.bits) << c.text;
    EXPECT_EQ(s.channels, c.channels) << c.text;
    EXPECT_EQ(s.samples, c.samples) << c.text;
  }
}

}  // namespace
