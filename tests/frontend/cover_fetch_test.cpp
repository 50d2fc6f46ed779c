// The cover worker against the private MPD: a picture in the song's folder
// (MPD's albumart) when the song has none embedded, a song with no picture
// at all, and an end that never waits on a player that does not greet.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"
#include "cover_target.h"
#include "frontend/cover.h"
#include "image/generate.h"
#include "testmpd/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#define NEED_MPD()                                                                                           \
  do {                                                                                                       \
    if (auto missing = testmpd::Missing(); !missing.empty()) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

using frontendtest::Target;

player::State playing(const std::string& file) {
  player::State s;
  s.connected = true;
  s.song.file = file;
  return s;
}

// Hands over what the worker made; false when nothing came within `limit`.
bool delivered(frontend::Covers& covers, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p{covers.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && covers.Deliver()) return true;
  }
  return false;
}

void write(const std::string& path, const generate::Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

int greyAt(const image::RGBA& img) { return img.PixelAt(16, 16).R; }

TEST(CoverFetch, AFolderCoverShowsWhenTheSongHasNoneEmbedded) {
  NEED_MPD();
  base::log::SetLevel(base::log::Level::Debug);
  base::log::SetTerminalLayout(false);
  testmpd::Server mpd;
  const std::string music = mpd.Dir() + "/music/";
  player::Address a;
  a.path = mpd.Socket();
  Target t;
  // MPD remembers for a connection that a folder has no cover file: each
  // case has a worker (and a connection) of its own.
  std::string log = testutil::CaptureFd(2, [&] {
    {
      // No picture anywhere: none, told apart from a broken connection.
      frontend::Covers covers(a, {&t});
      covers.Follow(playing("three.flac"));
      ASSERT_TRUE(delivered(covers));
      EXPECT_EQ(t.got, nullptr);
      EXPECT_EQ(t.takes, 1);
    }
    write(music + "cover.png", generate::PNG(64, 64, PNG_COLOR_TYPE_GRAY, 8, false, generate::Constant(64, 200)));
    {
      frontend::Covers covers(a, {&t});
      covers.Follow(playing("one.flac"));
      ASSERT_TRUE(delivered(covers));
      ASSERT_NE(t.got, nullptr);
      EXPECT_EQ(greyAt(*t.got), 200);
    }
    std::filesystem::remove(music + "cover.png");
    write(music + "cover.jpg", generate::JPEG(64, 64, 1, false, generate::Constant(64, 90)));
    {
      frontend::Covers covers(a, {&t});
      covers.Follow(playing("two.flac"));
      ASSERT_TRUE(delivered(covers));
      ASSERT_NE(t.got, nullptr);
      EXPECT_NEAR(greyAt(*t.got), 90, 2);
    }
  });
  EXPECT_EQ(log.find("cover connection failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("cover skipped"), std::string::npos) << log;
}

TEST(CoverFetch, TheEndDoesNotWaitOnAPlayerThatNeverGreets) {
  // A socket that takes connections (the kernel queues them) and says nothing.
  char dir[] = "/tmp/sondril-cover-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  player::Address a;
  a.path = path;
  Target t;
  auto covers = std::make_unique<frontend::Covers>(a, std::vector<visual::CoverTarget*>{&t});
  covers->Follow(playing("one.flac"));
  std::this_thread::sleep_for(300ms);  // the worker is waiting for the greeting
  const auto start = Clock::now();
  covers.reset();
  // The greeting's own limit is 5 s; the end must not wait for it (a
  // generous bound for a loaded machine).
  EXPECT_LT(Clock::now() - start, 2500ms);
  ::close(listener);
  std::filesystem::remove_all(dir);
}

player::State showing(std::shared_ptr<const std::string> picture, std::string url) {
  player::State s;
  s.connected = true;
  s.picture = std::move(picture);
  s.coverUrl = std::move(url);
  return s;
}

std::shared_ptr<const std::string> bytes(const generate::Bytes& data) {
  return std::make_shared<const std::string>(data.begin(), data.end());
}

TEST(CoverPath, OnlyAPlainAbsolutePath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"file:///music/a/cover.jpg", "/music/a/cover.jpg"},
      {"FILE:///x.png", "/x.png"},
      {"file://localhost/x.png", "/x.png"},
      {"file:///My%20Music/%C3%A9t%C3%A9.jpg", "/My Music/\xc3\xa9t\xc3\xa9.jpg"},
      {"file:///a/b.jpg?size=300#top", "/a/b.jpg"},
      {"file:///a/..b/c.jpg", "/a/..b/c.jpg"},
      {"file://host/x.png", ""},
      {"file://x.png", ""},
      {"file:x.png", ""},
      {"/x.png", ""},
      {"http://example.com/x.png", ""},
      {"file:///a/../etc/passwd", ""},
      {"file:///a/%2e%2e/etc/passwd", ""},
      {"file:///a/./b.png", ""},
      {"file:///a/..", ""},
      {"file:///a%00.png", ""},
      {"file:///a%2", ""},
      {"file:///a%zz", ""},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(frontend::CoverPath(url), path) << url;
}

// A FIFO in the picture's place is refused at once, never waited on; so is
// a directory, a file over the bound, a file that is not there.
TEST(CoverFile, OnlyARegularFileWithinTheBound) {
  char dir[] = "/tmp/sondril-cover-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  write(d + "/small", generate::Bytes(100, 7));
  write(d + "/large", generate::Bytes(101, 7));
  auto ok = frontend::ReadCoverFile(d + "/small", 100);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->size(), 100u);
  const std::pair<std::string, std::string_view> refused[] = {
      {d + "/fifo", "not a regular file"},
      {d, "not a regular file"},
      {d + "/large", "larger than"},
      {d + "/none", "no such file"},
  };
  for (const auto& [path, why] : refused) {
    auto r = frontend::ReadCoverFile(path, 100);
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().Message().find(why), std::string::npos) << r.error().Message();
  }
  std::filesystem::remove_all(dir);
}

// The cover follows the shown source, whatever it is: a picture the source
// sent, a file its URL names; a source with none shows none, never the cover
// of the one shown before; an MPD song without MPD among the sources has none.
TEST(CoverFetch, TheShownSourcesCoverAndNoOther) {
  char dir[] = "/tmp/sondril-cover-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string art = std::string(dir) + "/art work.png";
  write(art, generate::PNG(64, 64, PNG_COLOR_TYPE_GRAY, 8, false, generate::Constant(64, 60)));
  Target t;
  frontend::Covers covers(std::nullopt, {&t});

  covers.Follow(showing(bytes(generate::JPEG(64, 64, 1, false, generate::Constant(64, 180))), ""));
  ASSERT_TRUE(delivered(covers));
  ASSERT_NE(t.got, nullptr);
  EXPECT_NEAR(greyAt(*t.got), 180, 2);

  covers.Follow(showing(nullptr, "file://" + std::string(dir) + "/art%20work.png"));
  ASSERT_TRUE(delivered(covers));
  ASSERT_NE(t.got, nullptr);
  EXPECT_EQ(greyAt(*t.got), 60);

  covers.Follow(showing(nullptr, ""));
  ASSERT_TRUE(delivered(covers));
  EXPECT_EQ(t.got, nullptr) << "no cover left over from the source shown before";

  const std::string refused[] = {"file://" + std::string(dir), "file:///proc/../" + art, "art%20work.png"};
  for (const std::string& url : refused) {
    covers.Follow(showing(bytes(generate::PNG(8, 8, PNG_COLOR_TYPE_GRAY, 8, false, generate::Constant(8, 1))), ""));
    ASSERT_TRUE(delivered(covers));
    ASSERT_NE(t.got, nullptr);
    covers.Follow(showing(nullptr, url));
    ASSERT_TRUE(delivered(covers)) << url;
    EXPECT_EQ(t.got, nullptr) << url;
  }

  covers.Follow(showing(std::make_shared<const std::string>("not a picture"), ""));
  ASSERT_TRUE(delivered(covers));
  EXPECT_EQ(t.got, nullptr);
  covers.Follow(playing("one.flac"));
  ASSERT_TRUE(delivered(covers));
  EXPECT_EQ(t.got, nullptr);
  std::filesystem::remove_all(dir);
}

TEST(CoverFetch, ALoggedAddressKeepsNoCredentialsNorQuery) {
  // A player's art address may carry a login or a token; the log line that
  // says a cover was skipped names the place without them.
  base::log::SetLevel(base::log::Level::Info);
  base::log::SetTerminalLayout(false);
  Target t;
  frontend::Covers covers(std::nullopt, {&t});
  const std::string log = testutil::CaptureFd(2, [&] {
    covers.Follow(showing(nullptr, "file://user:secret@example/art.png?token=s3cr3t#frag"));
    ASSERT_TRUE(delivered(covers));
    covers.Follow(showing(nullptr, "file:///no/such/art.png?sig=s3cr3t"));
    ASSERT_TRUE(delivered(covers));
  });
  EXPECT_NE(log.find("cover skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("file://example/art.png"), std::string::npos) << log;
  EXPECT_NE(log.find("file:///no/such/art.png"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("frag"), std::string::npos) << log;
}

}  // namespace
