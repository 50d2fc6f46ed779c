// A Squeezebox player through the Lyrion / Logitech Media Server CLI. The
// fixture server speaks the CLI as its documentation (the server's
// cli-api.html, "The CLI") gives it: one line per request and reply,
// every token percent-encoded, a reply echoing its request with the
// results appended, and a subscribed status sent again on each change.
#include "player/lms.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"

namespace {

using namespace std::chrono_literals;
using player::Clock;
using player::PlayState;

// The player id as it travels on the wire, percent-encoded; PlayerId reports it decoded.
const std::string kId = "b8%3A27%3Aeb%3A00%3A00%3A01";
// The reply to "players 0 100": the request echoed, then tagged results describing a single
// player.
const std::string kPlayers =
    "players 0 100 count%3A1 playerindex%3A0 playerid%3Ab8%3A27%3Aeb%3A00%3A00%3A01 ip%3A127.0.0.1%3A41000 "
    "name%3AKitchen model%3Asqueezelite isplayer%3A1 displaytype%3Anone canpoweroff%3A1 connected%3A1\n";
// The subscription line the client must send; the server answers only an exact match, so changing
// the tags or the subscribe option breaks these tests.
const std::string kSubscribe = kId + " status - 1 tags%3AaAldgtKNc subscribe%3A0";
// A status reply echoes the subscription and appends results. Time and duration are in seconds, so
// 215.4 reads as 215400 ms.
std::string status(const std::string& mode, const std::string& title, const std::string& time = "12.5") {
  return kSubscribe + " player_name%3AKitchen player_connected%3A1 power%3A1 mode%3A" + mode + " time%3A" + time +
         " rate%3A1 duration%3A215.4 mixer%20volume%3A40 playlist%20repeat%3A0 playlist%20shuffle%3A0 "
         "playlist_cur_index%3A2 playlist_tracks%3A10 playlist%20index%3A2 id%3A77 title%3A" +
         title + " artist%3AA album%3AAlbum coverid%3A8a3f9c21 duration%3A215.4\n";
}

// Encoding escapes ':', space and '+'. Decoding turns %XX into bytes and leaves a '%' without two
// hex digits as it is.
TEST(LmsText, TokensAreEncodedAndDecoded) {
  EXPECT_EQ(player::LmsEncode("b8:27:eb:00:00:01"), "b8%3A27%3Aeb%3A00%3A00%3A01");
  EXPECT_EQ(player::LmsEncode("mixer volume:+5"), "mixer%20volume%3A%2B5");
  EXPECT_EQ(player::LmsDecode("Caf%C3%A9%20Noir"), "Café Noir");
  EXPECT_EQ(player::LmsDecode("100%"), "100%");
  EXPECT_EQ(player::LmsDecode("%zz%4"), "%zz%4");
}

// Make parses without connecting. An empty address, host:port with a player after the slash, and a
// bracketed IPv6 host all succeed. PlayerId stays empty until the connection fills it.
TEST(Lms, AddressesAndTheirErrors) {
  EXPECT_TRUE(player::Lms::Make("", Clock::now()).has_value());
  auto a = player::Lms::Make("192.168.1.20:9090/b8:27:eb:12:34:56", Clock::now());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->PlayerId(), "");  // until it connects
  EXPECT_TRUE(player::Lms::Make("[::1]:9090", Clock::now()).has_value());
  auto bad = player::Lms::Make("nas:none", Clock::now());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "invalid port \"none\"");
}

// The server: one connection at a time, in the test's loop; every line it
// gets is recorded, and `answer` gives the reply to it.
class Server {
 public:
  // Binds to loopback on port 0 and reads back the port the kernel chose, so parallel runs don't
  // clash.
  explicit Server(base::Loop& loop) : loop_(loop) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      throw std::runtime_error("listen");
    }
    port = ntohs(sa.sin_port);
    (void)loop_.Watch(listen_, EPOLLIN, [this](uint32_t, Clock::time_point) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;
      // A new connection replaces the old one, so at most one client is served at a time.
      drop();
      conn_ = c;
      ++connections;
      (void)loop_.Watch(conn_, EPOLLIN, [this](uint32_t, Clock::time_point) { read(); });
    });
  }
  ~Server() {
    drop();
    loop_.Forget(listen_);
    ::close(listen_);
  }
  void Push(const std::string& line) {
    // The write's result is discarded; a short write is not retried.
    if (conn_ >= 0) (void)!::write(conn_, line.data(), line.size());
  }
  // Closing the connection is also how a test makes the server go away.
  void drop() {
    if (conn_ < 0) return;
    loop_.Forget(conn_);
    ::close(conn_);
    conn_ = -1;
  }

  int port = 0;
  int connections = 0;
  std::vector<std::string> got;
  std::function<std::string(const std::string&)> answer;

 private:
  // Splits input into lines, keeping a partial last line in pending_. It records each line and
  // pushes answer's reply; an empty reply writes nothing.
  void read() {
    char buf[4096];
    const ssize_t n = ::read(conn_, buf, sizeof buf);
    // End of stream or a read error drops the connection.
    if (n <= 0) return drop();
    pending_.append(buf, size_t(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      got.push_back(line);
      if (answer) Push(answer(line));
    }
  }
  base::Loop& loop_;
  int listen_ = -1, conn_ = -1;
  std::string pending_;
};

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

TEST(Lms, FindsThePlayerFollowsItsStatusAndSendsItTheKnobsActions) {
  base::log::SetTerminalLayout(false);
  base::Loop loop;
  Server server(loop);
  // Only the listing and the subscription are answered; anything else, such as the knob commands,
  // gets nothing back.
  server.answer = [&](const std::string& line) -> std::string {
    if (line == "players 0 100") return kPlayers;
    if (line == kSubscribe) return status("play", "Song");
    return "";
  };
  auto made = player::Lms::Make("127.0.0.1:" + std::to_string(server.port), Clock::now());
  ASSERT_TRUE(made.has_value());
  player::Lms& p = **made;
  p.Attach(loop);
  const std::string log = testutil::CaptureFd(2, [&] {
    // Waits through the listing and subscription round trips until the status fills the state.
    ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Song"; }));
    const player::State& s = p.Current();
    EXPECT_EQ(p.PlayerId(), "b8:27:eb:00:00:01") << "the first player the server lists";
    EXPECT_EQ(s.state, PlayState::Play);
    EXPECT_EQ(s.song.artist, "A");
    EXPECT_EQ(s.song.album, "Album");
    EXPECT_EQ(s.duration, std::optional(215400ms));
    EXPECT_EQ(s.volume, 40);
    // Elapsed adds wall time while playing: 12.5 s at s.at, plus one second, gives 13500 ms.
    EXPECT_EQ(s.Elapsed(s.at + 1s), 13500ms);
    EXPECT_EQ(server.got, (std::vector<std::string>{"players 0 100", kSubscribe}));
    // With no artwork_url, the cover is built from coverid on port 9000 of the CLI's host.
    EXPECT_EQ(s.coverUrl, "http://127.0.0.1:9000/music/8a3f9c21/cover.jpg") << "from the server's web port";

    // The cover's URL from the item's tags: a remote item's own artwork,
    // absolute or relative to the web port, before the cover id; anything
    // else is none.
    const std::pair<std::string, std::string> covers[] = {
        {"artwork_url%3Ahttps%3A%2F%2Fcdn.example%2Fa.jpg coverid%3A8a3f9c21", "https://cdn.example/a.jpg"},
        {"artwork_url%3A%2Fimageproxy%2Fx%2Fimage.png", "http://127.0.0.1:9000/imageproxy/x/image.png"},
        {"artwork_url%3Afile%3A%2F%2F%2Fetc%2Fpasswd coverid%3A-160", "http://127.0.0.1:9000/music/-160/cover.jpg"},
        {"coverid%3A..%2F..%2Fadmin", ""},
        {"artwork_url%3Aa%20b", ""},
        {"", ""},
    };
    // Each round switches to a "Covered" status, checks its cover, then returns to "Song", so
    // every wait sees a real change of title.
    for (const auto& [tags, url] : covers) {
      server.Push(kSubscribe + " mode%3Aplay playlist%20index%3A2 title%3ACovered " + tags + "\n");
      ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Covered"; }));
      EXPECT_EQ(p.Current().coverUrl, url) << tags;
      server.Push(status("play", "Song"));
      ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Song"; }));
    }

    // A change comes by itself, whole.
    server.Push(status("pause", "Caf%C3%A9%0A%1B%5B2J", "20"));
    // The pushed title decodes to é, a newline, an escape and "[2J"; the newline and the escape
    // each become a space.
    ASSERT_TRUE(until(loop, [&] { return p.Current().state == PlayState::Pause; }));
    EXPECT_EQ(p.Current().song.title, "Café  [2J") << "control characters never reach the glass";
    // Paused at 20 s, the position no longer moves with time.
    EXPECT_EQ(p.Current().Elapsed(Clock::now() + 10s), 20s);

    for (auto k : {player::Command::Kind::Pause, player::Command::Kind::Next, player::Command::Kind::Previous,
                   player::Command::Kind::Stop}) {
      p.Send({k});
    }
    // Volume commands carry a signed step in the command's second field.
    p.Send({player::Command::Kind::Volume, -5});
    p.Send({player::Command::Kind::Volume, 3});
    // Six commands follow the two setup lines, each sent in order as its own line.
    ASSERT_TRUE(until(loop, [&] { return server.got.size() == 8; }));
    EXPECT_EQ(server.got[2], kId + " pause");
    // Next and previous are relative index moves; '+' must be sent as %2B, while '-' needs no
    // encoding, as the volume lines show too.
    EXPECT_EQ(server.got[3], kId + " playlist index %2B1");
    EXPECT_EQ(server.got[4], kId + " playlist index -1");
    EXPECT_EQ(server.got[5], kId + " stop");
    EXPECT_EQ(server.got[6], kId + " mixer volume -5");
    EXPECT_EQ(server.got[7], kId + " mixer volume %2B3");

    // A line far over the limit is skipped, the next one still counts.
    server.Push(std::string(player::Lms::kMaxLine + 10, 'x') + "\n" + status("play", "Next", "0"));
    // The line is kMaxLine + 10 bytes long: the client skips it yet still reads the status right
    // behind it in the same write.
    ASSERT_TRUE(until(loop, [&] { return p.Current().song.title == "Next"; }));

    // The server goes: the state empties, and it is found again.
    server.drop();
    // Losing the connection marks the state disconnected and logs the loss once.
    ASSERT_TRUE(until(loop, [&] { return !p.Current().connected; }));
    // The client reconnects on its own, lists and subscribes again, so the server sees a second
    // connection.
    ASSERT_TRUE(until(
        loop, [&] { return p.Current().song.title == "Song"; }, 5s));
    EXPECT_EQ(server.connections, 2);
  });
  EXPECT_NE(log.find("msg=\"player connection lost\""), std::string::npos) << log;
  EXPECT_EQ(log.find("player connection lost"), log.rfind("player connection lost")) << log;
}

// With a player id after the slash, the client subscribes at once and never asks for the player
// list.
TEST(Lms, ThePlayerNamedAfterTheSlashIsAskedForAtOnce) {
  base::Loop loop;
  Server server(loop);
  server.answer = [&](const std::string& line) -> std::string {
    return line == kSubscribe ? status("stop", "Song") : "";
  };
  // By name: resolved off the loop, every address the name has tried.
  auto made = player::Lms::Make("localhost:" + std::to_string(server.port) + "/b8:27:eb:00:00:01", Clock::now());
  ASSERT_TRUE(made.has_value());
  (*made)->Attach(loop);
  ASSERT_TRUE(until(loop, [&] { return (*made)->Current().connected; }));
  // Only the subscription reaches the server.
  EXPECT_EQ(server.got, (std::vector<std::string>{kSubscribe}));
  EXPECT_EQ((*made)->Current().state, PlayState::Stop);
}

}  // namespace
