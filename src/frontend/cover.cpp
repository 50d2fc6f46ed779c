#include "frontend/cover.h"

#include <fcntl.h>
#include <mpd/async.h>
#include <mpd/client.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "image/decode.h"
#include "visual/kinds.h"

namespace frontend {

namespace {

// A cover's address as the log shows it: without a user and password before
// the host, nor a query or fragment after the path, where a player may carry
// a token.
std::string loggedURL(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  if (const size_t scheme = out.find("://"); scheme != std::string::npos) {
    const size_t host = scheme + 3;
    const size_t path = out.find('/', host);
    const size_t at = out.rfind('@', path == std::string::npos ? out.size() : path);
    if (at != std::string::npos && at >= host) out.erase(host, at + 1 - host);
  }
  return out;
}

}  // namespace

void Dither(image::RGBA& img) {
  const image::Rectangle b = img.Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return;
  // The error carried into this row and the next, per column, with a
  // column of margin on each side.
  std::vector<float> cur(size_t(w) + 2), next(size_t(w) + 2);
  for (int y = 0; y < h; ++y) {
    std::fill(next.begin(), next.end(), 0.0f);
    const bool ltr = y % 2 == 0;
    for (int i = 0; i < w; ++i) {
      const int x = ltr ? i : w - 1 - i;
      const int dir = ltr ? 1 : -1;
      uint8_t* p = &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4];
      // Rec. 601 luma.
      const float luma = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
      const float v = luma + cur[size_t(x + 1)];
      const float out = v >= 128.0f ? 255.0f : 0.0f;
      const float err = v - out;
      cur[size_t(x + 1 + dir)] += err * 7.0f / 16.0f;
      next[size_t(x + 1 - dir)] += err * 3.0f / 16.0f;
      next[size_t(x + 1)] += err * 5.0f / 16.0f;
      next[size_t(x + 1 + dir)] += err * 1.0f / 16.0f;
      p[0] = p[1] = p[2] = uint8_t(out);
    }
    std::swap(cur, next);
  }
}

Covers::Covers(std::optional<player::Address> address, std::vector<visual::CoverTarget*> targets)
    : address_(std::move(address)),
      targets_(std::move(targets)),
      ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  for (const visual::CoverTarget* t : targets_) wants_.emplace_back(t->Size(), t->Mono());
  // The worker takes no signals: they are the loop's (its signalfd).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  worker_ = std::thread([this] { work(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Covers::~Covers() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // A fetch under way ends at once with an error, and so does a
    // connection being made.
    if (connFd_ >= 0) ::shutdown(connFd_, SHUT_RDWR);
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  wake_.notify_all();
  worker_.join();
  if (ready_ >= 0) ::close(ready_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void Covers::Attach(base::Loop& loop) {
  auto st = loop.Watch(ready_, EPOLLIN, [this](uint32_t, player::Clock::time_point) { (void)Deliver(); });
  if (!st) base::log::Warning("covers not watched", {base::log::ErrorField(st.error())});
  http_ = std::make_unique<HttpGet>(loop, [this](const std::string& url, base::Result<std::string> body) {
    // Only the cover still asked for: a cancelled one never comes here.
    if (asked_.picture || asked_.url != url) return;
    if (!body) {
      base::log::Info("cover skipped", {{"url", loggedURL(url)}, base::log::ErrorField(body.error())});
      return;
    }
    Request got;
    got.picture = std::make_shared<const std::string>(std::move(*body));
    post(std::move(got));
  });
}

void Covers::post(Request r) {
  {
    std::lock_guard lock(mu_);
    wanted_ = std::move(r);
    ++serial_;
  }
  wake_.notify_all();
}

void Covers::Follow(const player::State& s) {
  Request r;
  if (s.picture) {
    r.picture = s.picture;
  } else if (!s.coverUrl.empty()) {
    r.url = s.coverUrl;
  } else {
    r.file = s.song.file;
  }
  if (everAsked_ && r == asked_) return;
  everAsked_ = true;
  asked_ = std::move(r);
  if (http_) http_->Cancel();
  if (IsHttpUrl(asked_.url)) {
    // No cover until it has come: the last one is another song's.
    post({});
    if (http_) http_->Get(asked_.url);
    return;
  }
  post(asked_);
}

bool Covers::Deliver() {
  uint64_t count = 0;
  (void)!::read(ready_, &count, sizeof count);
  Fitted got;
  {
    std::lock_guard lock(mu_);
    if (!done_) return false;
    done_ = false;
    got = std::move(result_);
  }
  for (size_t i = 0; i < targets_.size() && i < got.covers.size(); ++i) targets_[i]->Take(got.covers[i]);
  return true;
}

namespace {

void closeConnection(mpd_connection*& c) {
  if (c != nullptr) mpd_connection_free(c);
  c = nullptr;
}

// How long connecting and the greeting may take.
constexpr int kConnectMs = 5000;

// Waits until `fd` is ready for `events` or `stop` (an eventfd) is readable;
// false on the stop, a timeout or an error.
bool waitFor(int fd, short events, int stop, int timeoutMs) {
  pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && p[1].revents == 0 && (p[0].revents & events) != 0;
  }
}

}  // namespace

// Connects to MPD without blocking and reads its greeting, waiting on the
// socket and on the stop, so that the end of the program never waits on a
// player that accepted and is silent; then hands the socket to libmpdclient.
static mpd_connection* connectTo(const player::Address& a, int stop, std::string& error) {
  std::vector<std::vector<char>> addrs;
  if (!a.path.empty()) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (a.path.size() >= sizeof sa.sun_path) {
      error = "socket path too long";
      return nullptr;
    }
    std::memcpy(sa.sun_path, a.path.data(), a.path.size());
    if (a.path[0] == '@') sa.sun_path[0] = '\0';
    const auto* p = reinterpret_cast<const char*>(&sa);
    addrs.emplace_back(p, p + offsetof(sockaddr_un, sun_path) + a.path.size());
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found); rc != 0) {
      error = gai_strerror(rc);
      return nullptr;
    }
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      const auto* p = reinterpret_cast<const char*>(ai->ai_addr);
      addrs.emplace_back(p, p + ai->ai_addrlen);
    }
    freeaddrinfo(found);
  }
  error = "no address";
  for (const std::vector<char>& addr : addrs) {
    const auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, sa, socklen_t(addr.size())) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        socklen_t len = sizeof err;
        err = waitFor(fd, POLLOUT, stop, kConnectMs) ? 0 : ETIMEDOUT;
        if (err == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    // The greeting, one line.
    std::string greeting;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectMs);
    while (err == 0 && greeting.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !waitFor(fd, POLLIN, stop, int(left.count()))) {
        err = ETIMEDOUT;
        break;
      }
      char buf[256];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) greeting.append(buf, size_t(n));
      if (n == 0) err = ECONNRESET;
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || greeting.size() > 1024) err = n < 0 ? errno : EPROTO;
    }
    if (err != 0) {
      error = err == ETIMEDOUT ? "timed out" : std::strerror(err);
      ::close(fd);
      continue;
    }
    mpd_async* async = mpd_async_new(fd);
    if (async == nullptr) {
      ::close(fd);
      error = "out of memory";
      return nullptr;
    }
    greeting.erase(greeting.find('\n'));
    // The connection owns the async and its socket from here on.
    mpd_connection* c = mpd_connection_new_async(async, greeting.c_str());
    if (c == nullptr) {
      mpd_async_free(async);
      error = "out of memory";
      return nullptr;
    }
    mpd_connection_set_timeout(c, kConnectMs);
    return c;
  }
  return nullptr;
}

// Reads one kind of picture of `uri` whole: readpicture or albumart. Empty
// when MPD has none, or the picture is larger than kCoverMaxFile.
static std::vector<uint8_t> readAll(mpd_connection* c, const std::string& uri, bool embedded, bool& broken) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(size_t(1) << 20);
  for (;;) {
    const int n = embedded ? mpd_run_readpicture(c, uri.c_str(), unsigned(data.size()), chunk.data(), chunk.size())
                           : mpd_run_albumart(c, uri.c_str(), unsigned(data.size()), chunk.data(), chunk.size());
    if (n < 0) {
      // A song without an embedded picture: libmpdclient fails without an
      // error, the connection in order.
      if (mpd_connection_get_error(c) == MPD_ERROR_SUCCESS) return {};
      // MPD's refusal (no such file, no cover) leaves the connection usable.
      if (mpd_connection_get_error(c) == MPD_ERROR_SERVER) {
        base::log::Debug("cover not found", {{"file", uri},
                                             {"command", embedded ? "readpicture" : "albumart"},
                                             {"error", mpd_connection_get_error_message(c)}});
        if (mpd_connection_clear_error(c)) return {};
      }
      broken = true;
      return {};
    }
    if (n == 0) return data;
    if (data.size() + size_t(n) > kCoverMaxFile) {
      base::log::Info("cover skipped", {{"file", uri}, {"error", "larger than the cover's memory bound"}});
      return {};
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
}

std::string CoverPath(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) return {};
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  if (!url.starts_with('/')) return {};
  std::string path;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '?' || c == '#') break;  // a query or fragment names no file
    if (c == '%') {
      const int hi = i + 2 < url.size() ? base::HexDigit(url[i + 1]) : -1;
      const int lo = hi >= 0 ? base::HexDigit(url[i + 2]) : -1;
      if (lo < 0) return {};
      c = char(hi << 4 | lo);
      i += 2;
    }
    if (c == '\0') return {};
    path.push_back(c);
  }
  // Only a plain absolute path: no "." or ".." segment.
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view seg = std::string_view(path).substr(at + 1, end - at - 1);
    if (seg == "." || seg == "..") return {};
    at = end;
  }
  return path;
}

base::Result<std::vector<uint8_t>> ReadCoverFile(const std::string& path, size_t max) {
  // O_NONBLOCK: a FIFO put in the picture's place opens at once rather
  // than waiting for a writer, and is then refused as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::MakePathError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Fail(base::Errorf("{} is not a regular file", path));
  }
  if (uint64_t(st.st_size) > max) {
    ::close(fd);
    return base::Fail(base::Errorf("{} is larger than the cover's memory bound", path));
  }
  std::vector<uint8_t> data(size_t(st.st_size) + 1);
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::MakePathError("read", path, err));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  // The file grew while it was read.
  if (got > max) return base::Fail(base::Errorf("{} is larger than the cover's memory bound", path));
  data.resize(got);
  return data;
}

std::vector<uint8_t> Covers::load(const Request& r) {
  if (r.picture) {
    if (r.picture->size() > kCoverMaxFile) {
      base::log::Info("cover skipped", {{"error", "larger than the cover's memory bound"}});
      return {};
    }
    const auto* p = reinterpret_cast<const uint8_t*>(r.picture->data());
    return {p, p + r.picture->size()};
  }
  if (!r.url.empty()) {
    const std::string path = CoverPath(r.url);
    if (path.empty()) {
      base::log::Info("cover skipped", {{"url", loggedURL(r.url)}, {"error", "not a file:// URL of an absolute path"}});
      return {};
    }
    auto data = ReadCoverFile(path);
    if (!data) {
      base::log::Info("cover skipped", {{"url", loggedURL(r.url)}, base::log::ErrorField(data.error())});
      return {};
    }
    return std::move(*data);
  }
  if (!r.file.empty() && address_) return fetch(r.file);
  return {};
}

std::vector<uint8_t> Covers::fetch(const std::string& uri) {
  const player::Address& address = *address_;
  auto* c = static_cast<mpd_connection*>(conn_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (c == nullptr) {
      std::string error;
      c = connectTo(address, stopFd_, error);
      if (c == nullptr || (!address.password.empty() && !mpd_run_password(c, address.password.c_str()))) {
        bool stopping = false;
        {
          std::lock_guard lock(mu_);
          stopping = stop_;
        }
        if (!stopping)
          base::log::Debug(
              "cover connection failed",
              {{"address", address.String()}, {"error", c != nullptr ? mpd_connection_get_error_message(c) : error}});
        closeConnection(c);
        conn_ = nullptr;
        return {};
      }
      // Larger chunks than the default 8 KiB: fewer round trips for a large cover.
      if (!mpd_run_binarylimit(c, 1u << 20)) mpd_connection_clear_error(c);
      std::lock_guard lock(mu_);
      connFd_ = mpd_connection_get_fd(c);
      if (stop_) ::shutdown(connFd_, SHUT_RDWR);
    }
    bool broken = false;
    std::vector<uint8_t> data = readAll(c, uri, true, broken);
    if (!broken && data.empty()) data = readAll(c, uri, false, broken);
    if (!broken) {
      conn_ = c;
      return data;
    }
    // The connection went stale (MPD restarted): once more on a new one.
    {
      std::lock_guard lock(mu_);
      connFd_ = -1;
      if (stop_) attempt = 2;
    }
    closeConnection(c);
  }
  conn_ = nullptr;
  return {};
}

void Covers::work() {
  uint64_t handled = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || serial_ != handled; });
    if (stop_) break;
    const uint64_t serial = serial_;
    const Request wanted = wanted_;
    lock.unlock();
    const std::string& uri = !wanted.file.empty() ? wanted.file : wanted.url;
    Fitted f;
    f.serial = serial;
    f.covers.resize(wants_.size());
    {
      const std::vector<uint8_t> data = load(wanted);
      if (!data.empty()) {
        image::Limits limits;
        limits.MaxBytes = kCoverMaxDecode;
        // A large JPEG is decoded at a fraction of its size that still
        // covers the largest target.
        for (const auto& [size, mono] : wants_)
          limits.Fit = {std::max(limits.Fit.X, size.X), std::max(limits.Fit.Y, size.Y)};
        auto decoded = image::Decode(data, limits);
        if (!decoded) {
          base::log::Info("cover skipped", {{"file", uri}, base::log::ErrorField(decoded.error())});
        } else {
          for (size_t i = 0; i < wants_.size(); ++i) {
            auto fitted = std::make_shared<image::RGBA>(visual::detail::Fit(*decoded->Picture, wants_[i].first));
            if (wants_[i].second) Dither(*fitted);
            f.covers[i] = std::move(fitted);
          }
        }
      }
    }
    lock.lock();
    handled = serial;
    // A newer request makes this one moot.
    if (serial == serial_ && !stop_) {
      result_ = std::move(f);
      done_ = true;
      const uint64_t one = 1;
      (void)!::write(ready_, &one, sizeof one);
    }
  }
  lock.unlock();
  auto* c = static_cast<mpd_connection*>(conn_);
  {
    std::lock_guard g(mu_);
    connFd_ = -1;
  }
  closeConnection(c);
}

}  // namespace frontend
