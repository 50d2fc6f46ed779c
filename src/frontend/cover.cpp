#include "frontend/cover.h"

#include <mpd/client.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "image/decode.h"
#include "visual/kinds.h"

namespace frontend {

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

Covers::Covers(player::Address address, std::vector<visual::CoverTarget*> targets)
    : address_(std::move(address)), targets_(std::move(targets)), ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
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
    // A fetch under way ends at once with an error.
    if (connFd_ >= 0) ::shutdown(connFd_, SHUT_RDWR);
  }
  wake_.notify_all();
  worker_.join();
  if (ready_ >= 0) ::close(ready_);
}

void Covers::Attach(base::Loop& loop) {
  auto st = loop.Watch(ready_, EPOLLIN, [this](uint32_t, player::Clock::time_point) { (void)Deliver(); });
  if (!st) base::log::Warning("covers not watched", {base::log::ErrorField(st.error())});
}

void Covers::Follow(const player::State& s) {
  if (everAsked_ && s.song.file == asked_) return;
  everAsked_ = true;
  asked_ = s.song.file;
  {
    std::lock_guard lock(mu_);
    uri_ = asked_;
    ++serial_;
  }
  wake_.notify_all();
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

}  // namespace

// Reads one kind of picture of `uri` whole: readpicture or albumart. Empty
// when MPD has none, or the picture is larger than kCoverMaxFile.
static std::vector<uint8_t> readAll(mpd_connection* c, const std::string& uri, bool embedded, bool& broken) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(size_t(1) << 20);
  for (;;) {
    const int n = embedded ? mpd_run_readpicture(c, uri.c_str(), unsigned(data.size()), chunk.data(), chunk.size())
                           : mpd_run_albumart(c, uri.c_str(), unsigned(data.size()), chunk.data(), chunk.size());
    if (n < 0) {
      // MPD's refusal (no such file, no cover) leaves the connection usable.
      if (mpd_connection_get_error(c) == MPD_ERROR_SERVER && mpd_connection_clear_error(c)) return {};
      broken = true;
      return {};
    }
    if (n == 0) return data;
    if (data.size() + size_t(n) > kCoverMaxFile) {
      base::log::Debug("cover skipped", {{"file", uri}, {"error", "larger than the cover's memory bound"}});
      return {};
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
}

std::vector<uint8_t> Covers::fetch(const std::string& uri) {
  auto* c = static_cast<mpd_connection*>(conn_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (c == nullptr) {
      const bool unix = !address_.path.empty();
      c = mpd_connection_new(unix ? address_.path.c_str() : address_.host.c_str(),
                             unix ? 0 : unsigned(std::atoi(address_.port.c_str())), 5000);
      if (c == nullptr || mpd_connection_get_error(c) != MPD_ERROR_SUCCESS ||
          (!address_.password.empty() && !mpd_run_password(c, address_.password.c_str()))) {
        base::log::Debug("cover connection failed",
                         {{"address", address_.String()},
                          {"error", c != nullptr ? mpd_connection_get_error_message(c) : "out of memory"}});
        closeConnection(c);
        conn_ = nullptr;
        return {};
      }
      // Larger chunks than the default 8 KiB: fewer round trips for a large cover.
      if (!mpd_run_binarylimit(c, 1u << 20)) mpd_connection_clear_error(c);
      std::lock_guard lock(mu_);
      connFd_ = mpd_connection_get_fd(c);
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
    const std::string uri = uri_;
    lock.unlock();
    Fitted f;
    f.serial = serial;
    f.covers.resize(wants_.size());
    if (!uri.empty()) {
      const std::vector<uint8_t> data = fetch(uri);
      if (!data.empty()) {
        image::Limits limits;
        limits.MaxBytes = kCoverMaxDecode;
        auto decoded = image::Decode(data, limits);
        if (!decoded) {
          base::log::Debug("cover skipped", {{"file", uri}, base::log::ErrorField(decoded.error())});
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
