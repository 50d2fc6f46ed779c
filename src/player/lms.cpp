/*
 * Drives a Squeezebox server over its TCP command line. Attach adds a deadline that calls start()
 * whenever there is neither a socket nor a lookup in progress. start() resolves the host, either
 * numerically at once or through an asynchronous Lookup, and connectNext() tries the resulting
 * addresses in order with nonblocking connects. io() sends the queued requests in out_ and splits
 * replies into lines for Line. Line learns the player id from the "players" reply if none was
 * named, subscribes to its status, and rebuilds state_ from each status line. Any error goes
 * through fail(), which closes everything and schedules a retry with Backoff.
 */
#include "player/lms.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "player/clean.h"
#include "player/lookup.h"

namespace player {
namespace {

// Sent percent-encoded with each status subscription.
constexpr const char* kTags = "tags:aAldgtKNc";

// Empty fields from repeated spaces are skipped: "a  b " gives ["a", "b"].
std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t sp = line.find(' ');
    if (sp != 0) out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

// The whole string must parse to a finite number: "1.5" gives 1.5, while "3s" and "nan" give
// nullopt.
std::optional<double> decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A URL's text as it may be passed on: printable ASCII, no space, bounded.
bool plainUrlText(std::string_view v) {
  return !v.empty() && v.size() <= 2048 &&
         std::all_of(v.begin(), v.end(), [](char c) { return uint8_t(c) > 0x20 && uint8_t(c) < 0x7f; });
}

}  // namespace

// An IPv6 host is bracketed in the base URL.
std::string Lms::coverUrl(std::string_view coverId, std::string_view artwork) const {
  // The server's web port serves the artwork; its own URL for a remote
  // item's, which may be relative to it; else the cover by its id.
  const std::string web = "http://" + (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
                          std::to_string(kWebPort) + "/";
  if (plainUrlText(artwork)) {
    // An absolute http or https artwork URL is used as it is. A URL with any other scheme falls
    // through to the cover id.
    if (artwork.starts_with("http://") || artwork.starts_with("https://")) return std::string(artwork);
    if (artwork.find("://") == std::string_view::npos) {
      while (artwork.starts_with('/')) artwork.remove_prefix(1);
      return web + std::string(artwork);
    }
  }
  // The cover id is used only when it is 1 to 64 letters, digits or dashes. Otherwise there is no
  // cover.
  const bool id = !coverId.empty() && coverId.size() <= 64 && std::all_of(coverId.begin(), coverId.end(), [](char c) {
    return std::isalnum(uint8_t(c)) || c == '-';
  });
  return id ? web + "music/" + std::string(coverId) + "/cover.jpg" : std::string();
}

// Every byte outside letters, digits and "-_.~" becomes %XX in upper-case hex, so "a b:c" becomes
// "a%20b%3Ac". Multi-byte UTF-8 is encoded byte by byte.
std::string LmsEncode(std::string_view token) {
  std::string out;
  for (const char c : token) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      static const char* digits = "0123456789ABCDEF";
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// An escape needs two hex digits inside the token. A malformed one such as "%zz", or a "%" near
// the end, is kept literally.
std::string LmsDecode(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '%' && i + 2 < token.size() && base::HexDigit(token[i + 1]) >= 0 &&
        base::HexDigit(token[i + 2]) >= 0) {
      out.push_back(char(base::HexDigit(token[i + 1]) << 4 | base::HexDigit(token[i + 2])));
      i += 2;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// The address has the form "where/player", split at the first slash. "where" follows the same
// rules as splitHostPort and defaults to localhost:9090. "[::1]" gives host "::1" with port 9090,
// and ":9090" gives an empty host, which becomes localhost.
base::Result<std::unique_ptr<Lms>> Lms::Make(std::string_view address, Clock::time_point firstAttempt) {
  std::string_view where = address, player;
  if (const size_t slash = address.find('/'); slash != std::string_view::npos) {
    where = address.substr(0, slash);
    player = address.substr(slash + 1);
  }
  std::string host = "localhost", port = "9090";
  if (!where.empty()) {
    if (where.front() == '[') {
      const size_t close = where.find(']');
      if (close == std::string_view::npos) return base::Fail(base::Errorf("invalid address {}", std::string(where)));
      host = std::string(where.substr(1, close - 1));
      if (close + 1 < where.size()) {
        if (where[close + 1] != ':') return base::Fail(base::Errorf("invalid address {}", std::string(where)));
        port = std::string(where.substr(close + 2));
      }
    } else if (std::count(where.begin(), where.end(), ':') == 1) {
      host = std::string(where.substr(0, where.find(':')));
      port = std::string(where.substr(where.find(':') + 1));
    } else {
      host = std::string(where);
    }
  }
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The port must be whole decimal digits between 1 and 65535.
  if (ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) {
    return base::Fail(base::Errorf("invalid port \"{}\"", port));
  }
  if (host.empty()) host = "localhost";
  return std::unique_ptr<Lms>(new Lms(std::move(host), std::move(port), std::string(player), firstAttempt));
}

Lms::Lms(std::string host, std::string port, std::string player, Clock::time_point first)
    : host_(std::move(host)), port_(std::move(port)), wanted_(std::move(player)), retry_(first) {}

Lms::~Lms() {
  close();
  // The loop stops watching the lookup's eventfd before the lookup is handed off, so no callback
  // can reach a destroyed Lms.
  if (lookup_ != nullptr && loop_ != nullptr) loop_->Forget(lookup_->Done());
  // A lookup the resolver is still working on may yet signal its eventfd:
  // it is left to the end of the process then.
  Lookup::Abandon(std::move(lookup_));
}

void Lms::Attach(base::Loop& loop) {
  loop_ = &loop;
  loop.Deadline([this] { return fd_ < 0 && lookup_ == nullptr ? retry_ : Clock::time_point::max(); },
                [this](Clock::time_point now) { start(now); });
}

void Lms::start(Clock::time_point now) {
  addrs_.clear();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST means only a literal address is resolved here, without blocking. Any name goes
  // to Lookup instead, and resolved() runs once its Done() descriptor is readable.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) == 0) {
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next)
      addrs_.push_back(AddressBytes(ai->ai_addr, ai->ai_addrlen));
    freeaddrinfo(found);
    connectNext(now);
    return;
  }
  auto l = Lookup::Start(host_, port_);
  if (!l) return fail(l.error(), now);
  lookup_ = std::move(*l);
  if (loop_ != nullptr) {
    (void)loop_->Watch(lookup_->Done(), EPOLLIN, [this](uint32_t, Clock::time_point t) { resolved(t); });
  }
}

void Lms::resolved(Clock::time_point now) {
  // lookup_ is emptied first so that Attach's deadline can schedule a new start() after a failure.
  const std::unique_ptr<Lookup> l = std::move(lookup_);
  if (loop_ != nullptr) loop_->Forget(l->Done());
  auto found = l->Addresses();
  if (!found) return fail(found.error(), now);
  for (std::vector<char>& addr : *found) addrs_.push_back(std::move(addr));
  connectNext(now);
}

void Lms::connectNext(Clock::time_point now) {
  // Returned by fail() if no address was given, or if every address failed. Otherwise the last
  // socket or connect error is returned.
  base::Error last = base::New("no address");
  while (!addrs_.empty()) {
    std::vector<char> addr = std::move(addrs_.front());
    addrs_.erase(addrs_.begin());
    const auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = base::MakeSyscallError("socket", errno);
      continue;
    }
    // EINPROGRESS counts as a start. io() later learns the outcome from SO_ERROR once the socket
    // becomes writable or errs.
    if (::connect(fd, sa, socklen_t(addr.size())) == 0 || errno == EINPROGRESS) {
      fd_ = fd;
      connecting_ = true;
      in_.clear();
      out_.clear();
      // The requests wait for the connection.
      if (wanted_.empty()) {
        write("players 0 100");
      } else {
        player_ = wanted_;
        subscribe();
      }
      watch();
      return;
    }
    last = base::MakeSyscallError("connect", errno);
    ::close(fd);
  }
  fail(last, now);
}

void Lms::subscribe() {
  // The "- 1" asks for a single playlist item, which is why Line stops at the second "playlist
  // index".
  write(LmsEncode(player_) + " status - 1 " + LmsEncode(kTags) + " " + LmsEncode("subscribe:0"));
}

// Only queues the line. A watch() call must follow so that EPOLLOUT is armed, as Send, connectNext
// and the end of io() do.
void Lms::write(std::string line) {
  out_ += line;
  out_ += '\n';
}

// events_ == 0 means the descriptor is not registered yet. A new descriptor first makes the loop
// forget the old one.
void Lms::watch() {
  if (loop_ == nullptr) return;
  if (fd_ != watched_) {
    if (watched_ >= 0) loop_->Forget(watched_);
    watched_ = fd_;
    events_ = 0;
    if (fd_ < 0) return;
  }
  // Write interest is held only while connecting or while output is pending, so an idle socket
  // does not wake the loop.
  const uint32_t events = EPOLLIN | (connecting_ || !out_.empty() ? uint32_t(EPOLLOUT) : 0u);
  base::Status st;
  if (events_ == 0) {
    st = loop_->Watch(fd_, events, [this](uint32_t ev, Clock::time_point now) { io(ev, now); });
  } else if (events != events_) {
    st = loop_->Change(fd_, events);
  }
  events_ = events;
  if (!st) base::log::Warning("player not watched", {base::log::ErrorField(st.error())});
}

void Lms::io(uint32_t events, Clock::time_point now) {
  if (connecting_) {
    // Until connected, only writability or an error matters. A read event is ignored here.
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    // If more addresses remain, the next one is tried at once instead of counting this as a
    // failure.
    if (err != 0 && !addrs_.empty()) {
      // The next address the name has (IPv4 after IPv6, say).
      loop_->Forget(fd_);
      ::close(fd_);
      fd_ = watched_ = -1;
      events_ = 0;
      connectNext(now);
      return;
    }
    if (err != 0) return fail(base::MakeSyscallError("connect", err), now);
    connecting_ = false;
  }
  if (!out_.empty() && (events & EPOLLOUT)) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(base::MakeSyscallError("send", errno), now);
    // A partial send leaves the rest in out_ for the next EPOLLOUT. EAGAIN and EINTR leave out_
    // unchanged.
    if (n > 0) out_.erase(0, size_t(n));
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    std::array<char, 16384> buf;
    // At most 16 reads per wakeup, so one busy socket cannot hold the loop.
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        return fail(base::MakeSyscallError("recv", errno), now);
      }
      if (n == 0) return fail(base::New("the server closed the connection"), now);
      std::string_view chunk(buf.data(), size_t(n));
      while (!chunk.empty()) {
        // Lines end at "\n" or "\r". The empty line between "\r\n" is skipped by the in_.empty()
        // test.
        const size_t nl = chunk.find_first_of("\n\r");
        const std::string_view part = chunk.substr(0, nl);
        if (!skipping_) {
          in_.append(part);
          if (in_.size() > kMaxLine) {
            // Too long to be a status: cut off here, and the rest of it skipped.
            in_.clear();
            skipping_ = true;
          }
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (!skipping_ && !in_.empty()) Line(in_, now);
        in_.clear();
        skipping_ = false;
        // Line may have called fail(), which closed fd_, so the next recv must not run.
        if (fd_ < 0) return;
      }
    }
  }
  watch();
}

void Lms::Line(std::string_view line, Clock::time_point now) {
  // Tokens are split on raw spaces before decoding, so an encoded field such as
  // "mixer%20volume%3A50" survives whole as "mixer volume:50".
  const std::vector<std::string_view> raw = splitSpaces(line);
  std::vector<std::string> t;
  t.reserve(raw.size());
  for (std::string_view r : raw) t.push_back(LmsDecode(r));
  if (t.empty()) return;
  if (t[0] == "players" && player_.empty()) {
    for (const std::string& tok : t) {
      if (tok.starts_with("playerid:")) {
        player_ = tok.substr(9);
        subscribe();
        return;
      }
    }
    return;  // none yet: the server is asked again on the next connection
  }
  // Only a status reply for this player is read: "<player> status <fields>".
  if (t.size() < 2 || t[1] != "status" || t[0] != player_) return;
  State s;
  s.connected = true;
  s.volume = state_.volume;
  s.state = PlayState::Stop;
  bool inItem = false, connected = true;
  double elapsed = 0;
  std::string_view coverId, artwork;
  // Each field is split at its first colon, so values may contain colons. Fields before the first
  // "playlist index" describe the player; fields after it describe the current item.
  for (size_t i = 2; i < t.size(); ++i) {
    const std::string& tok = t[i];
    const size_t colon = tok.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(tok).substr(0, colon);
    const std::string_view value = std::string_view(tok).substr(colon + 1);
    if (key == "error") return fail(base::Errorf("player {}: {}", player_, std::string(value)), now);
    if (key == "playlist index") {
      if (inItem) break;  // one item is all that is asked for
      inItem = true;
      continue;
    }
    if (!inItem) {
      if (key == "mode") {
        s.state = value == "play" ? PlayState::Play : value == "pause" ? PlayState::Pause : PlayState::Stop;
      } else if (key == "time") {
        elapsed = decimal(value).value_or(0);
      } else if (key == "duration") {
        // Seconds are turned into milliseconds: "215.3" gives 215300 ms.
        if (auto d = decimal(value); d && *d > 0) s.duration = std::chrono::milliseconds(int64_t(*d * 1000));
      } else if (key == "mixer volume") {
        // Clamped to 0..100 and rounded: "-5" gives 0, "120" gives 100 and "33.4" gives 33. A
        // reply without the field keeps the previous volume.
        if (auto v = decimal(value)) s.volume = *v < 0 ? 0 : int(std::lround(std::min(*v, 100.0)));
      } else if (key == "player_connected") {
        connected = value == "1";
      } else if (key == "current_title") {
        s.song.name = Clean(value);
      }
      continue;
    }
    if (key == "title") {
      s.song.title = Clean(value);
    } else if (key == "artist") {
      s.song.artist = Clean(value);
    } else if (key == "albumartist") {
      s.song.albumartist = Clean(value);
    } else if (key == "album") {
      s.song.album = Clean(value);
    } else if (key == "genre") {
      s.song.genre = Clean(value);
    } else if (key == "tracknum") {
      s.song.track = Clean(value, 16);
    } else if (key == "remote_title") {
      s.song.name = Clean(value);
    } else if (key == "coverid") {
      coverId = value;
    } else if (key == "artwork_url") {
      artwork = value;
    } else if (key == "duration") {
      if (auto d = decimal(value); d && *d > 0) s.duration = std::chrono::milliseconds(int64_t(*d * 1000));
    }
  }
  s.coverUrl = coverUrl(coverId, artwork);
  if (!connected) {
    // The player itself is away: nothing plays there.
    s.state = PlayState::Stop;
    s.song = {};
    s.duration.reset();
    s.coverUrl.clear();
  }
  s.elapsed = std::chrono::milliseconds(int64_t(std::max(0.0, elapsed) * 1000));
  s.at = now;
  s.version = state_.version + 1;
  state_ = std::move(s);
  // The first status after connecting marks the player as up, resets the backoff and logs the
  // connection.
  if (!up_) {
    up_ = true;
    backoff_.Reset();
    base::log::Info("player connected", {{"player", "Squeezebox " + player_ + " at " + host_ + ":" + port_}});
  }
}

void Lms::Send(const Command& command) {
  // Commands are dropped while there is no connection or no player id yet.
  if (fd_ < 0 || player_.empty()) return;
  const std::string id = LmsEncode(player_) + " ";
  switch (command.kind) {
    case Command::Kind::Pause: write(id + "pause"); break;
    case Command::Kind::Play: write(id + "play"); break;
    case Command::Kind::Stop: write(id + "stop"); break;
    case Command::Kind::Next: write(id + "playlist index " + LmsEncode("+1")); break;
    case Command::Kind::Previous: write(id + "playlist index " + LmsEncode("-1")); break;
    case Command::Kind::Volume:
      // The volume change is relative and signed: 5 gives "+5", encoded as "%2B5", and -3 gives
      // "-3".
      write(id + "mixer volume " + LmsEncode((command.points >= 0 ? "+" : "") + std::to_string(command.points)));
      break;
  }
  watch();
}

void Lms::fail(const base::Error& err, Clock::time_point now) {
  // up_ is read before close() clears it, so the log entry can tell a lost connection from one
  // never made.
  const bool was = up_;
  close();
  retry_ = now + backoff_.Failed(was ? "player connection lost" : "player not available",
                                 {{"player", "Squeezebox at " + host_ + ":" + port_}, base::log::ErrorField(err)});
  // The version is bumped only when a connected state is replaced by an empty one, so repeated
  // failures leave the version unchanged.
  if (state_.connected) {
    State empty;
    empty.version = state_.version + 1;
    state_ = std::move(empty);
  }
}

void Lms::close() {
  if (fd_ >= 0) {
    if (loop_ != nullptr) loop_->Forget(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  watched_ = -1;
  events_ = 0;
  connecting_ = false;
  up_ = false;
  in_.clear();
  out_.clear();
  addrs_.clear();
  // A discovered player id is forgotten so the next connection asks "players" again. A named one
  // is restored from wanted_ by connectNext.
  if (wanted_.empty()) player_.clear();  // the first listed, asked for again
}

}  // namespace player
