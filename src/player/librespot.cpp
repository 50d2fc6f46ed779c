/*
 * Listens on a Unix seqpacket socket for librespot events and turns them into the player's State.
 * Attach adds a loop deadline that retries open() with Backoff while there is no listener, and
 * that drops peers which stay silent too long. open() binds and watches the socket, and accept()
 * checks each peer's credentials before it is kept in peers_ with its deadline. read() parses a
 * peer's single packet into a name-to-value map for Take, then always drops the peer. Take updates
 * state_ and bumps its version on each change it makes.
 */
#include "player/librespot.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "player/clean.h"

namespace player {
namespace {

// At most this many peers at once; more wait in the kernel's backlog.
constexpr size_t kMaxPeers = 8;

// Accepts only a whole, non-negative decimal value: "12" gives 12, while "12x", "-5" or a missing
// key give nullopt.
std::optional<int64_t> number(const std::map<std::string, std::string>& e, const char* key) {
  auto at = e.find(key);
  if (at == e.end()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(at->second.data(), at->second.data() + at->second.size(), v);
  if (ec != std::errc() || end != at->second.data() + at->second.size() || v < 0) return std::nullopt;
  return v;
}

// A text variable, its lines (several artists) joined with ", ".
std::string text(const std::map<std::string, std::string>& e, const char* key) {
  // Empty lines are skipped, so "A\n\nB\n" gives "A, B". The joined text is then passed through
  // Clean.
  auto at = e.find(key);
  if (at == e.end()) return {};
  std::string joined;
  std::string_view rest = at->second;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) {
      if (!joined.empty()) joined += ", ";
      joined += line;
    }
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return Clean(joined);
}

}  // namespace

// Root, this process's effective user, or a peer whose primary group is this process's effective
// group is accepted at once. Only otherwise is the peer's status file read.
bool Librespot::Allowed(uid_t uid, gid_t gid, pid_t pid) {
  if (uid == 0 || uid == ::geteuid() || gid == ::getegid()) return true;
  // The supplementary groups, as the kernel shows them for the peer.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // If the status file cannot be opened, the loop reads nothing and the peer is refused.
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Groups:")) continue;
    std::istringstream groups(line.substr(7));
    for (long g; groups >> g;) {
      if (gid_t(g) == ::getegid()) return true;
    }
  }
  return false;
}

Librespot::Librespot(std::string socket, Clock::time_point firstAttempt)
    : path_(std::move(socket)), retry_(firstAttempt) {}

Librespot::~Librespot() { close(); }

void Librespot::Attach(base::Loop& loop) {
  loop_ = &loop;
  loop.Deadline(
      [this] {
        // The earliest of the reopen time, counted only while there is no listener, and every
        // peer's deadline.
        Clock::time_point next = listen_ < 0 ? retry_ : Clock::time_point::max();
        for (const Peer& p : peers_) next = std::min(next, p.until);
        return next;
      },
      [this](Clock::time_point now) {
        if (listen_ < 0 && now >= retry_) open(now);
        // Peers that connected and said nothing in time.
        std::vector<int> late;
        for (const Peer& p : peers_) {
          if (p.until <= now) late.push_back(p.fd);
        }
        for (int fd : late) drop(fd);
      });
}

void Librespot::open(Clock::time_point now) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  base::Status failed;
  int fd = -1;
  // sun_path must keep room for its terminating NUL, so a path of exactly sizeof bytes is refused.
  if (path_.size() >= sizeof sa.sun_path) {
    failed = base::Fail(base::Errorf("socket path {} is too long", path_));
  } else {
    path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket left by an earlier run is replaced; nothing else is.
    struct stat st {};
    // lstat does not follow a link, so only a socket file itself is ever unlinked.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    // chmod comes after bind, when the file exists, and before listen, so no peer can connect
    // while the file mode is still the default.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::chmod(path_.c_str(), 0660) != 0 ||
        ::listen(fd, 16) != 0) {
      failed = base::Fail(base::MakePathError("listen", path_, errno));
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  // A failure schedules the next open attempt, and Attach's deadline calls open again at that
  // time.
  if (!failed) {
    retry_ = now + backoff_.Failed("player not available",
                                   {{"player", "Spotify at " + path_}, base::log::ErrorField(failed.error())});
    return;
  }
  listen_ = fd;
  backoff_.Reset();
  base::log::Info("player connected", {{"player", "Spotify at " + path_}});
  if (loop_ != nullptr) {
    if (auto st = loop_->Watch(listen_, EPOLLIN, [this](uint32_t, Clock::time_point t) { accept(t); }); !st) {
      base::log::Warning("player not watched", {base::log::ErrorField(st.error())});
    }
  }
}

void Librespot::close() {
  while (!peers_.empty()) drop(peers_.back().fd);
  if (listen_ < 0) return;
  if (loop_ != nullptr) loop_->Forget(listen_);
  ::close(listen_);
  listen_ = -1;
  ::unlink(path_.c_str());
}

void Librespot::drop(int fd) {
  // The descriptor is removed from the loop before it is closed, so a reused descriptor number
  // cannot get this peer's callback.
  if (loop_ != nullptr) loop_->Forget(fd);
  ::close(fd);
  std::erase_if(peers_, [fd](const Peer& p) { return p.fd == fd; });
}

void Librespot::accept(Clock::time_point now) {
  // Accepts until kMaxPeers are held or accept4 fails, which includes the nonblocking case of no
  // pending connection. Connections beyond the limit wait in the backlog of 16.
  while (peers_.size() < kMaxPeers) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !Allowed(cred.uid, cred.gid, cred.pid)) {
      // refusedLogged_ is never cleared here, so only the first refused peer is logged. Later
      // refusals are closed without a log entry.
      if (!refusedLogged_) {
        base::log::Warning(
            "event refused",
            {{"player", "Spotify at " + path_}, {"uid", std::to_string(cred.uid)}, {"gid", std::to_string(cred.gid)}});
        refusedLogged_ = true;
      }
      ::close(fd);
      continue;
    }
    peers_.push_back({fd, now + kPeerTime});
    if (loop_ != nullptr) {
      if (auto st = loop_->Watch(fd, EPOLLIN, [this, fd](uint32_t, Clock::time_point t) { read(fd, t); }); !st) {
        drop(fd);
        continue;
      }
    }
    read(fd, now);  // the event is usually there already
  }
}

void Librespot::read(int fd, Clock::time_point now) {
  std::string buf(kMaxEvent, '\0');
  // With MSG_TRUNC, a packet longer than buf reports its full length. That is why n > buf.size()
  // below skips parsing.
  const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
  // Nothing has arrived yet: the peer stays until its packet comes or its deadline passes.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n > 0 && size_t(n) <= buf.size()) {
    std::map<std::string, std::string> event;
    std::string_view rest(buf.data(), size_t(n));
    // Entries are split at NUL bytes. An entry with no "=", or with an empty name, is skipped, and
    // a repeated name keeps its last value. "A=1\0=x\0B\0" gives {A: "1"}.
    while (!rest.empty()) {
      const size_t end = rest.find('\0');
      const std::string_view entry = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      event[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    Take(event, now);
  }
  // One event per connection; a packet too large is dropped whole.
  drop(fd);
}

void Librespot::Take(const std::map<std::string, std::string>& e, Clock::time_point now) {
  auto at = e.find("PLAYER_EVENT");
  // An event without PLAYER_EVENT changes nothing, not even `connected`.
  if (at == e.end()) return;
  const std::string& kind = at->second;
  State& s = state_;
  // Sets elapsed from POSITION_MS, or else from State's Elapsed(now) when that is missing or
  // invalid, and always restarts the clock at now.
  auto position = [&] {
    if (auto p = number(e, "POSITION_MS")) {
      s.elapsed = std::chrono::milliseconds(*p);
    } else {
      s.elapsed = s.Elapsed(now);
    }
    s.at = now;
  };
  if (!s.connected) {
    s.connected = true;
    s.state = PlayState::Stop;
    ++s.version;
  }
  if (kind == "track_changed") {
    Song song;
    song.title = text(e, "NAME");
    song.artist = text(e, "ARTISTS");
    song.albumartist = text(e, "ALBUM_ARTISTS");
    song.album = text(e, "ALBUM");
    if (auto n = number(e, "NUMBER")) song.track = std::to_string(*n);
    // The same track announced again keeps its position. Only a different song resets elapsed to
    // zero.
    if (song != s.song) {
      s.song = std::move(song);
      s.elapsed = std::chrono::milliseconds(0);
      s.at = now;
    }
    // COVERS: one URL a line, the largest first.
    s.coverUrl.clear();
    if (auto c = e.find("COVERS"); c != e.end()) {
      const std::string first = c->second.substr(0, c->second.find('\n'));
      // Only the first line of COVERS is used. It is kept if it is http or https, at most 4096
      // bytes, and free of spaces and control bytes; otherwise no cover is set.
      if (first.size() <= 4096 && (first.starts_with("https://") || first.starts_with("http://")) &&
          std::none_of(first.begin(), first.end(), [](char ch) { return uint8_t(ch) <= 0x20 || ch == 0x7f; })) {
        s.coverUrl = first;
      }
    }
    s.duration.reset();
    if (auto d = number(e, "DURATION_MS"); d && *d > 0) s.duration = std::chrono::milliseconds(*d);
    ++s.version;
  } else if (kind == "changed") {
    // librespot 0.4: a new track, whose tags it does not give.
    s.song = {};
    s.coverUrl.clear();
    s.duration.reset();
    s.elapsed = std::chrono::milliseconds(0);
    s.at = now;
    ++s.version;
  } else if (kind == "playing" || kind == "started") {
    position();
    s.state = PlayState::Play;
    if (auto d = number(e, "DURATION_MS"); d && *d > 0) s.duration = std::chrono::milliseconds(*d);
    ++s.version;
  } else if (kind == "paused") {
    position();
    s.state = PlayState::Pause;
    ++s.version;
  } else if (kind == "seeked" || kind == "position_correction") {
    position();
    ++s.version;
  } else if (kind == "stopped" || kind == "session_disconnected") {
    // A fresh State drops song, cover, duration and position, but keeps the volume. The version
    // goes on from the old one so it still grows.
    State stopped;
    stopped.connected = true;
    stopped.state = PlayState::Stop;
    stopped.volume = s.volume;
    stopped.version = s.version + 1;
    s = std::move(stopped);
  } else if (kind == "volume_changed" || kind == "volume_set") {
    // Maps 0..65535 to 0..100: 32768 gives lround(50.0008) = 50. Values above 65535 are ignored
    // and do not bump the version.
    if (auto v = number(e, "VOLUME"); v && *v <= 65535) {
      s.volume = int(std::lround(double(*v) * 100 / 65535));
      ++s.version;
    }
  }
}

}  // namespace player
