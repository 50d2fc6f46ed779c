#include "frontend/http.h"

#include <curl/curl.h>
#include <sys/epoll.h>

#include <strings.h>

#include "base/log.h"

namespace frontend {
namespace {

// libcurl's global set-up, once, before any other thread may use it.
struct Global {
  Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

CURLM* multi(void* p) { return static_cast<CURLM*>(p); }
CURL* easy(void* p) { return static_cast<CURL*>(p); }

}  // namespace

bool IsHttpUrl(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    return url.size() > scheme.size() && strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
  };
  return starts("http://") || starts("https://");
}

HttpGet::HttpGet(base::Loop& loop, Done done, HttpLimits limits)
    : loop_(loop), done_(std::move(done)), limits_(limits) {
  static Global global;
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi(multi_), CURLMOPT_SOCKETFUNCTION, &HttpGet::onSocket);
  curl_multi_setopt(multi(multi_), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi(multi_), CURLMOPT_TIMERFUNCTION, &HttpGet::onTimer);
  curl_multi_setopt(multi(multi_), CURLMOPT_TIMERDATA, this);
  loop_.Deadline([this] { return due_; },
                 [this](base::Loop::Clock::time_point) {
                   due_ = base::Loop::Clock::time_point::max();
                   action(CURL_SOCKET_TIMEOUT, 0);
                 });
}

HttpGet::~HttpGet() {
  Cancel();
  if (multi_ != nullptr) curl_multi_cleanup(multi(multi_));
}

void HttpGet::Cancel() {
  if (easy_ == nullptr) return;
  // Removing the transfer closes its sockets: the socket callback forgets them.
  curl_multi_remove_handle(multi(multi_), easy(easy_));
  curl_easy_cleanup(easy(easy_));
  easy_ = nullptr;
  body_.clear();
  url_.clear();
}

void HttpGet::Get(const std::string& url) {
  Cancel();
  if (multi_ == nullptr) {
    done_(url, base::Fail(base::Errorf("http client not available")));
    return;
  }
  CURL* e = curl_easy_init();
  if (e == nullptr) {
    done_(url, base::Fail(base::Errorf("http client not available")));
    return;
  }
  url_ = url;
  body_.clear();
  tooLarge_ = false;
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits_.maxRedirects);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits_.timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.maxBytes));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "sondril");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpGet::onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(multi(multi_), e) != CURLM_OK) {
    curl_easy_cleanup(e);
    url_.clear();
    done_(url, base::Fail(base::Errorf("http transfer not started")));
    return;
  }
  easy_ = e;
}

size_t HttpGet::onData(char* data, size_t size, size_t n, void* self) {
  auto* h = static_cast<HttpGet*>(self);
  const size_t bytes = size * n;
  if (h->body_.size() + bytes > h->limits_.maxBytes) {
    // A body without a length, or longer than it said: the transfer ends here.
    h->tooLarge_ = true;
    return 0;
  }
  h->body_.append(data, bytes);
  return bytes;
}

int HttpGet::onSocket(void*, int fd, int what, void* self, void*) {
  auto* h = static_cast<HttpGet*>(self);
  if (what == CURL_POLL_REMOVE) {
    h->loop_.Forget(fd);
    return 0;
  }
  uint32_t events = 0;
  if (what & CURL_POLL_IN) events |= EPOLLIN;
  if (what & CURL_POLL_OUT) events |= EPOLLOUT;
  auto st = h->loop_.Watch(fd, events, [h, fd](uint32_t ev, base::Loop::Clock::time_point) {
    int mask = 0;
    if (ev & EPOLLIN) mask |= CURL_CSELECT_IN;
    if (ev & EPOLLOUT) mask |= CURL_CSELECT_OUT;
    if (ev & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
    h->action(fd, mask);
  });
  if (!st) base::log::Warning("http socket not watched", {base::log::ErrorField(st.error())});
  return 0;
}

int HttpGet::onTimer(void*, long ms, void* self) {
  auto* h = static_cast<HttpGet*>(self);
  h->due_ = ms < 0 ? base::Loop::Clock::time_point::max() : base::Loop::Clock::now() + std::chrono::milliseconds(ms);
  return 0;
}

void HttpGet::action(int fd, int events) {
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi(multi_), fd, events, &running);
  finish();
}

void HttpGet::finish() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi(multi_), &left)) {
    if (m->msg != CURLMSG_DONE || m->easy_handle != easy(easy_)) continue;
    const CURLcode rc = m->data.result;
    long status = 0;
    curl_easy_getinfo(easy(easy_), CURLINFO_RESPONSE_CODE, &status);
    const std::string url = url_;
    std::string body = std::move(body_);
    const bool tooLarge = tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED;
    Cancel();
    if (tooLarge) {
      done_(url, base::Fail(base::Errorf("larger than the cover's memory bound")));
    } else if (rc != CURLE_OK) {
      done_(url, base::Fail(base::Errorf("{}", curl_easy_strerror(rc))));
    } else if (status < 200 || status > 299) {
      done_(url, base::Fail(base::Errorf("HTTP status {}", status)));
    } else {
      done_(url, std::move(body));
    }
    return;  // Done may have started another transfer
  }
}

}  // namespace frontend
