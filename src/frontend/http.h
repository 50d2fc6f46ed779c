// Pictures over http(s) with libcurl's multi interface, in the loop: its
// sockets and its timer are watched like any other part's, so a slow or
// silent server never holds the loop. One transfer at a time; a new one, or
// the end, cancels the one under way. Every transfer is bounded: its size
// (aborted once past the bound), its time, its redirects, and the protocols
// it may use, http and https only (also after a redirect). TLS certificates
// are verified as libcurl does by default.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/loop.h"

namespace frontend {

struct HttpLimits {
  size_t maxBytes = size_t(8) << 20;
  std::chrono::milliseconds timeout{10000};
  long maxRedirects = 5;
};

// True for a URL this client fetches: http:// or https://.
bool IsHttpUrl(std::string_view url);

class HttpGet {
 public:
  // What a transfer gave: the body of a 2xx answer, or why there is none.
  using Done = std::function<void(const std::string& url, base::Result<std::string> body)>;

  // Registers with `loop`, which must not run once this is gone.
  HttpGet(base::Loop& loop, Done done, HttpLimits limits = {});
  ~HttpGet();
  HttpGet(const HttpGet&) = delete;
  HttpGet& operator=(const HttpGet&) = delete;

  // Starts fetching `url`, cancelling the transfer under way.
  void Get(const std::string& url);
  // Cancels the transfer under way, if any; its Done is never called.
  void Cancel();
  bool Busy() const { return easy_ != nullptr; }

 private:
  static int onSocket(void* easy, int fd, int what, void* self, void* socketp);
  static int onTimer(void* multi, long ms, void* self);
  static size_t onData(char* data, size_t size, size_t n, void* self);
  base::Status start();  // libcurl and the multi handle, at the first transfer
  void action(int fd, int events);
  void finish();

  base::Loop& loop_;
  Done done_;
  HttpLimits limits_;
  void* multi_ = nullptr;  // CURLM
  void* easy_ = nullptr;   // CURL, the transfer under way
  std::string url_;
  std::string body_;
  bool tooLarge_ = false;
  base::Loop::Clock::time_point due_ = base::Loop::Clock::time_point::max();
};

}  // namespace frontend
