// A stand-in MPD for what a real one never does (a reply without end, one
// that stops mid-line, lines past any tag's length): it listens on a Unix
// socket and answers each connection with a script. It speaks MPD's protocol
// as its documentation describes it (https://mpd.readthedocs.io/en/latest/
// protocol.html): a greeting line "OK MPD 0.23.5", then for each command
// line a reply of "name: value" lines ended by "OK", or one "ACK ..." line.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace fakempd {

// One client's connection, as the script sees it.
class Peer {
 public:
  explicit Peer(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

  // The next command line without its newline; none once the client has
  // gone or the server stops.
  std::optional<std::string> Line() {
    for (;;) {
      if (const size_t nl = in_.find('\n'); nl != std::string::npos) {
        std::string line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        return line;
      }
      if (!wait(POLLIN)) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
      if (n > 0) in_.append(buf, size_t(n));
    }
  }

  // Writes all of `text`; false once the client has gone.
  bool Write(std::string_view text) {
    while (!text.empty()) {
      if (!wait(POLLOUT)) return false;
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) text.remove_prefix(size_t(n));
    }
    return true;
  }

  // Waits until the client has gone or the server stops.
  void Hold() {
    while (Line()) {
    }
  }

 private:
  bool wait(short events) {
    while (!stop_) {
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, 50);
      if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
    }
    return false;
  }
  int fd_;
  const std::atomic<bool>& stop_;
  std::string in_;
};

// The replies of an MPD that is stopped with nothing queued, and volume 40.
inline constexpr const char* kStatus = "volume: 40\nrepeat: 0\nrandom: 0\nstate: stop\nOK\n";

class Server {
 public:
  // Answers each connection, one at a time, with `script`.
  explicit Server(std::function<void(Peer&)> script) : script_(std::move(script)) {
    char tmpl[] = "/tmp/sondril-fakempd-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    path_ = dir_ + "/socket";
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 4) != 0) {
      throw std::runtime_error("fake MPD: bind");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Socket() const { return path_; }
  int Connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Peer peer(fd, stop_);
      if (peer.Write("OK MPD 0.23.5\n")) script_(peer);
      ::close(fd);
    }
  }
  std::function<void(Peer&)> script_;
  std::string dir_, path_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Answers the commands of a first state: "status" with kStatus, "currentsong"
// with `song` (its lines and the OK), and returns at the first "idle".
inline bool FirstState(Peer& peer, const std::string& song) {
  while (auto line = peer.Line()) {
    if (*line == "status" && !peer.Write(kStatus)) return false;
    if (*line == "currentsong" && !peer.Write(song)) return false;
    if (line->starts_with("idle")) return true;
  }
  return false;
}

}  // namespace fakempd
