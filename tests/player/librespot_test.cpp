// Spotify Connect through librespot's --onevent hook: the events as
// librespot 0.5 to 0.7 and 0.4 give them (its wiki's Events page and
// player.rs), handed over the front end's socket as sondril-event does.
#include "player/librespot.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "base/log.h"
#include "config/capture.h"

namespace {

using namespace std::chrono_literals;
using player::Clock;
using player::PlayState;
using Event = std::map<std::string, std::string>;

// Hands events straight to Take, with no Attach or loop, and checks the state each one leaves.
TEST(Librespot, TheEventsMakeTheState) {
  player::Librespot p("/nonexistent/socket", Clock::now());
  // A fixed time point keeps the Elapsed arithmetic exact.
  const Clock::time_point t0{1000s};
  // A reference, so every check below reads the live state after the latest Take.
  const player::State& s = p.Current();
  p.Take({{"PLAYER_EVENT", "session_connected"}, {"USER_NAME", "ada"}}, t0);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.state, PlayState::Stop);
  // ARTISTS and COVERS are newline-separated lists: the artists are joined with ", " and only the
  // first cover is kept.
  p.Take({{"PLAYER_EVENT", "track_changed"},
          {"TRACK_ID", "2takcwOaAZWiXQijPHIx7B"},
          {"NAME", "Song"},
          {"ARTISTS", "A\nB"},
          {"ALBUM", "Album"},
          {"DURATION_MS", "215000"},
          {"ITEM_TYPE", "Track"},
          {"COVERS", "https://i.scdn.co/image/big\nhttps://i.scdn.co/image/small"}},
         t0);
  p.Take({{"PLAYER_EVENT", "playing"}, {"POSITION_MS", "1234"}}, t0);
  // VOLUME runs from 0 to 65535 and becomes a percent: 32768 gives 50 and 65535 gives 100, while
  // 70000 and -1 further down are ignored.
  p.Take({{"PLAYER_EVENT", "volume_changed"}, {"VOLUME", "32768"}}, t0);
  EXPECT_EQ(s.song.title, "Song");
  EXPECT_EQ(s.song.artist, "A, B");
  EXPECT_EQ(s.song.album, "Album");
  EXPECT_EQ(s.duration, std::optional(215000ms));
  EXPECT_EQ(s.state, PlayState::Play);
  // Playing from 1234 ms at t0, one second later reads 2234 ms.
  EXPECT_EQ(s.Elapsed(t0 + 1s), 2234ms);
  EXPECT_EQ(s.volume, 50);
  EXPECT_EQ(s.coverUrl, "https://i.scdn.co/image/big") << "the largest cover, the first";

  // Unknown events, missing and bad variables change nothing.
  const player::State before = s;
  p.Take({{"PLAYER_EVENT", "shuffle_changed"}, {"SHUFFLE", "true"}}, t0);
  p.Take({{"PLAYER_EVENT", "volume_changed"}, {"VOLUME", "70000"}}, t0);
  p.Take({{"PLAYER_EVENT", "volume_changed"}, {"VOLUME", "-1"}}, t0);
  p.Take({{"NAME", "no event"}}, t0);
  EXPECT_EQ(s.song, before.song);
  EXPECT_EQ(s.volume, 50);

  // A pause without a position holds the one that ran on.
  p.Take({{"PLAYER_EVENT", "paused"}}, t0 + 2s);
  EXPECT_EQ(s.state, PlayState::Pause);
  // Paused at t0 + 2s, the position is 1234 + 2000 = 3234 ms, and it stays there at t0 + 10s.
  EXPECT_EQ(s.Elapsed(t0 + 10s), 3234ms);
  // Text is cleaned.
  p.Take({{"PLAYER_EVENT", "track_changed"}, {"NAME", "Tab\there\x07"}}, t0);
  // The tab and the bell character each become a space.
  EXPECT_EQ(s.song.title, "Tab here ");
  EXPECT_EQ(s.song.artist, "") << "a new track's tags replace the old whole";
  EXPECT_EQ(s.coverUrl, "") << "nor the last track's cover";
  // A non-http cover is dropped, and a track_changed without DURATION_MS clears the duration.
  p.Take({{"PLAYER_EVENT", "track_changed"}, {"NAME", "x"}, {"COVERS", "file:///etc/passwd"}}, t0);
  EXPECT_EQ(s.coverUrl, "") << "only http(s) covers";
  EXPECT_FALSE(s.duration.has_value());

  // librespot 0.4: tags are not given; its volume event has another name.
  p.Take({{"PLAYER_EVENT", "changed"}, {"OLD_TRACK_ID", "a"}, {"TRACK_ID", "b"}}, t0);
  // The older changed event carries no tags, so it empties the song.
  EXPECT_EQ(s.song, player::Song{});
  p.Take({{"PLAYER_EVENT", "started"}, {"TRACK_ID", "b"}, {"DURATION_MS", "1000"}, {"POSITION_MS", "0"}}, t0);
  EXPECT_EQ(s.state, PlayState::Play);
  EXPECT_EQ(s.duration, std::optional(1000ms));
  p.Take({{"PLAYER_EVENT", "volume_set"}, {"VOLUME", "65535"}}, t0);
  EXPECT_EQ(s.volume, 100);
  // Disconnecting stops playback and clears the duration but keeps the last volume.
  p.Take({{"PLAYER_EVENT", "session_disconnected"}}, t0);
  EXPECT_EQ(s.state, PlayState::Stop);
  EXPECT_FALSE(s.duration.has_value());
  EXPECT_EQ(s.volume, 100);
}

// Sends `packet` over the socket at `path` as sondril-event does; as
// another user when `uid` is not -1 (the test runs as root for that).
int sendEvent(const std::string& path, const std::string& packet, int uid = -1) {
  // Forks so that the child alone changes user. The exit code tells where it failed: 3 for setgid
  // or setuid, 1 for connect, 2 for send, 0 for success, and -1 when the child did not exit
  // normally.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, since after setuid an unprivileged process can no longer change
    // it; the gid reuses the uid's number.
    if (uid >= 0 && (::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0)) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Copying at most sizeof - 1 bytes into the zeroed struct keeps the path NUL-terminated.
    path.copy(sa.sun_path, sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ::_exit(1);
    // A SOCK_SEQPACKET send delivers the packet whole, so a short count is failure; an empty
    // packet only connects and closes.
    if (!packet.empty() && ::send(fd, packet.data(), packet.size(), 0) != ssize_t(packet.size())) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns the loop for up to 50 ms at a time until done holds; it returns false on timeout or when
// Turn returns false.
bool until(base::Loop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!loop.Turn(50ms)) return false;
  }
  return true;
}

// Each test gets its own temporary directory, removed in TearDown, so socket paths never collide
// between runs.
class LibrespotSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    base::log::SetTerminalLayout(false);
    char tmpl[] = "/tmp/sondril-spotify-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/librespot";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(LibrespotSocket, TakesOneEventPerConnectionFromItsOwnersOnly) {
  base::Loop loop;
  player::Librespot p(path_, Clock::now());
  p.Attach(loop);
  const std::string log = testutil::CaptureFd(2, [&] {
    // The socket file appears only once the attached player has run in the loop, so connecting
    // must wait for it.
    ASSERT_TRUE(until(loop, [&] { return std::filesystem::exists(path_); }));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << "its owner and group only";

    using namespace std::string_literals;
    // One packet of NUL-terminated name=value pairs; the s suffix keeps the embedded NULs inside
    // the string.
    ASSERT_EQ(sendEvent(path_, "PLAYER_EVENT=track_changed\0NAME=Song\0ARTISTS=A\nB\0DURATION_MS=215000\0"s), 0);
    ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Song"; }));
    EXPECT_EQ(p.Current().song.artist, "A, B");

    // Changing user needs root, so this part runs only as root.
    if (::geteuid() == 0) {
      // Another user: the file keeps it out; let it in, and the credentials do.
      ASSERT_TRUE(::access(dir_.c_str(), X_OK) == 0);
      ::chmod(dir_.c_str(), 0755);
      // With the directory opened up but the socket still 0660, the other user cannot connect.
      EXPECT_NE(sendEvent(path_, "PLAYER_EVENT=paused\0"s, 65534), 0) << "not allowed by the socket's mode";
      ::chmod(path_.c_str(), 0666);
      (void)sendEvent(path_, "PLAYER_EVENT=paused\0"s, 65534);
      (void)sendEvent(path_, "PLAYER_EVENT=paused\0"s, 65534);
      (void)until(
          loop, [] { return false; }, 300ms);
      // Once the socket is world-writable the other user connects, but its credentials are
      // refused, so neither event pauses playback.
      EXPECT_NE(p.Current().state, PlayState::Pause);
    }
    // A peer that connects and says nothing is dropped in time, and holds
    // nothing up meanwhile.
    const int quiet = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
    // This peer connects and never sends. The next event must still get through, and this peer
    // must later read end of stream.
    ASSERT_EQ(::connect(quiet, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(sendEvent(path_, "PLAYER_EVENT=playing\0POSITION_MS=5\0"s), 0);
    ASSERT_TRUE(until(loop, [&] { return p.Current().state == PlayState::Play; }));
    char c;
    ASSERT_TRUE(until(
        loop, [&] { return ::recv(quiet, &c, 1, MSG_DONTWAIT) == 0; }, 5s))
        << "closed by the front end";
    ::close(quiet);
  });
  // The two refused events leave a single "event refused" line, naming the peer's uid and gid and
  // the player.
  if (::geteuid() == 0) {
    EXPECT_NE(log.find("msg=\"event refused\" gid=65534 player=\"Spotify at " + path_ + "\" uid=65534\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("event refused"), log.rfind("event refused")) << "once: " << log;
  }
  // Allowed admits uid 0 and the test's own effective uid; a uid and gid matching neither the
  // test's effective uid nor its effective gid are refused.
  EXPECT_TRUE(player::Librespot::Allowed(0, 12345, 1));
  EXPECT_TRUE(player::Librespot::Allowed(::geteuid(), 12345, 1));
  EXPECT_FALSE(player::Librespot::Allowed(::geteuid() + 12345, ::getegid() + 12345, 0x7ffffff0));
}

}  // namespace
