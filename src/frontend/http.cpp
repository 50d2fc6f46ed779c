/*
 * Fetches one URL at a time over http(s) with libcurl's multi socket interface, driven by
 * base::Loop. libcurl names the sockets to watch through onSocket and its next timeout through
 * onTimer. The loop then calls action with the ready descriptor, or with CURL_SOCKET_TIMEOUT once
 * due_ passes, and finish turns a completed transfer into one call of Done. The library is loaded
 * on the first Get into a table of function pointers, and the multi handle made by start lasts
 * until destruction.
 */
#include "frontend/http.h"

#include <curl/curl.h>
#include <sys/epoll.h>

#include <strings.h>

#include <type_traits>

#include "base/library.h"
#include "base/log.h"

namespace frontend {
namespace {

// libcurl, loaded at the first transfer: a player whose covers never come
// over http never maps it, nor the TLS, Kerberos and LDAP libraries it
// brings (several MiB resident on a board with little memory). The types and
// constants are the header's; the calls go through this table.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM* m, CURLMoption option, ...);
  CURLMcode (*multi_cleanup)(CURLM* m);
  CURLMcode (*multi_add_handle)(CURLM* m, CURL* e);
  CURLMcode (*multi_remove_handle)(CURLM* m, CURL* e);
  CURLMcode (*multi_socket_action)(CURLM* m, curl_socket_t fd, int events, int* running);
  CURLMsg* (*multi_info_read)(CURLM* m, int* left);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* e, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* e, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* e);
  const char* (*easy_strerror)(CURLcode rc);
};

constexpr const char* kLibrary = "libcurl.so.4";
constexpr const char* kWhat = "http client";

// The table, or why there is none. Loaded once and kept to the end.
const base::Result<Curl>& library() {
  // A function-local static is built once; a failure is kept too, so every later Get reports the
  // same error without trying the load again.
  static const base::Result<Curl> loaded = []() -> base::Result<Curl> {
    auto lib = base::OpenLibrary(kLibrary, kWhat);
    if (!lib) return base::Fail(lib.error());
    Curl c{};
    bool bound = true;
    // BindSymbol runs before the && so every symbol is tried even after one is missing, and one
    // missing symbol fails the whole table.
    auto bind = [&](auto& fn, const char* name) { bound = base::BindSymbol(*lib, fn, name) && bound; };
    bind(c.global_init, "curl_global_init");
    bind(c.multi_init, "curl_multi_init");
    bind(c.multi_setopt, "curl_multi_setopt");
    bind(c.multi_cleanup, "curl_multi_cleanup");
    bind(c.multi_add_handle, "curl_multi_add_handle");
    bind(c.multi_remove_handle, "curl_multi_remove_handle");
    bind(c.multi_socket_action, "curl_multi_socket_action");
    bind(c.multi_info_read, "curl_multi_info_read");
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_getinfo, "curl_easy_getinfo");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_strerror, "curl_easy_strerror");
    if (!bound) return base::Fail(base::LibraryLacks(kWhat, kLibrary));
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return base::Fail(base::Errorf("http client not available: {} did not start", kLibrary));
    }
    return c;
  }();
  return loaded;
}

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
  loop_.Deadline([this] { return due_; },
                 [this](base::Loop::Clock::time_point) {
                   // Reset before action so a timeout that libcurl does not renew fires only once;
                   // onTimer, called inside action, may set a new one.
                   due_ = base::Loop::Clock::time_point::max();
                   action(CURL_SOCKET_TIMEOUT, 0);
                 });
}

base::Status HttpGet::start() {
  if (multi_ != nullptr) return {};
  const auto& c = library();
  if (!c) return base::Fail(c.error());
  multi_ = c->multi_init();
  if (multi_ == nullptr) return base::Fail(base::Errorf("http client not available"));
  // libcurl keeps `this` as the callbacks' data, so the object must stay at this address while the
  // multi handle exists; copying is deleted.
  c->multi_setopt(multi(multi_), CURLMOPT_SOCKETFUNCTION, &HttpGet::onSocket);
  c->multi_setopt(multi(multi_), CURLMOPT_SOCKETDATA, this);
  c->multi_setopt(multi(multi_), CURLMOPT_TIMERFUNCTION, &HttpGet::onTimer);
  c->multi_setopt(multi(multi_), CURLMOPT_TIMERDATA, this);
  return {};
}

HttpGet::~HttpGet() {
  Cancel();
  if (multi_ != nullptr) library()->multi_cleanup(multi(multi_));
}

void HttpGet::Cancel() {
  // Without a transfer nothing happens, and Done is not called in either case.
  if (easy_ == nullptr) return;
  // Removing the transfer closes its sockets: the socket callback forgets them.
  const Curl& c = *library();
  c.multi_remove_handle(multi(multi_), easy(easy_));
  c.easy_cleanup(easy(easy_));
  easy_ = nullptr;
  // tooLarge_ is left as it is; Get clears it before the next transfer.
  body_.clear();
  url_.clear();
}

void HttpGet::Get(const std::string& url) {
  // A failure to start is reported through Done before Get returns, so the caller's Done can run
  // inside Get.
  Cancel();
  if (auto st = start(); !st) {
    done_(url, base::Fail(st.error()));
    return;
  }
  const Curl& c = *library();
  CURL* e = c.easy_init();
  if (e == nullptr) {
    done_(url, base::Fail(base::Errorf("http client not available")));
    return;
  }
  url_ = url;
  body_.clear();
  tooLarge_ = false;
  c.easy_setopt(e, CURLOPT_URL, url_.c_str());
  c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(e, CURLOPT_MAXREDIRS, limits_.maxRedirects);
  c.easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits_.timeout.count()));
  c.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.maxBytes));
  // libcurl raises no signals, for example for resolver timeouts.
  c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // An empty string asks for every encoding libcurl supports and has it decode the body.
  c.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(e, CURLOPT_USERAGENT, "sondril");
  c.easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpGet::onData);
  c.easy_setopt(e, CURLOPT_WRITEDATA, this);
  // On failure the handle is freed here and easy_ stays null, so Busy stays false.
  if (c.multi_add_handle(multi(multi_), e) != CURLM_OK) {
    c.easy_cleanup(e);
    url_.clear();
    done_(url, base::Fail(base::Errorf("http transfer not started")));
    return;
  }
  easy_ = e;
}

size_t HttpGet::onData(char* data, size_t size, size_t n, void* self) {
  auto* h = static_cast<HttpGet*>(self);
  // With size 1 and n 16384, a body of 8380000 bytes and maxBytes 8388608, 8380000 + 16384 >
  // 8388608, so it returns 0; libcurl takes that as a write error and finish reports the body as
  // too large.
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
    // Errors and hang-ups are passed on so libcurl sees a dropped connection.
    if (ev & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
    h->action(fd, mask);
  });
  if (!st) base::log::Warning("http socket not watched", {base::log::ErrorField(st.error())});
  return 0;
}

int HttpGet::onTimer(void*, long ms, void* self) {
  auto* h = static_cast<HttpGet*>(self);
  // A negative ms means libcurl wants no timer; 0 makes the deadline now, so the loop calls action
  // on its next turn.
  h->due_ = ms < 0 ? base::Loop::Clock::time_point::max() : base::Loop::Clock::now() + std::chrono::milliseconds(ms);
  return 0;
}

void HttpGet::action(int fd, int events) {
  // The loop can call the deadline before the first Get made the multi handle.
  if (multi_ == nullptr) return;
  int running = 0;
  library()->multi_socket_action(multi(multi_), fd, events, &running);
  finish();
}

void HttpGet::finish() {
  const Curl& c = *library();
  int left = 0;
  while (CURLMsg* m = c.multi_info_read(multi(multi_), &left)) {
    // Only the completion of the current transfer counts; any other message is skipped.
    if (m->msg != CURLMSG_DONE || m->easy_handle != easy(easy_)) continue;
    const CURLcode rc = m->data.result;
    long status = 0;
    c.easy_getinfo(easy(easy_), CURLINFO_RESPONSE_CODE, &status);
    // url_ and body_ are copied out first because Cancel clears them.
    const std::string url = url_;
    std::string body = std::move(body_);
    // Too large either through onData's refusal or through libcurl's own size check, when the
    // announced length exceeds maxBytes.
    const bool tooLarge = tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED;
    Cancel();
    if (tooLarge) {
      done_(url, base::Fail(base::Errorf("larger than the cover's memory bound")));
    } else if (rc != CURLE_OK) {
      done_(url, base::Fail(base::Errorf("{}", c.easy_strerror(rc))));
    } else if (status < 200 || status > 299) {
      done_(url, base::Fail(base::Errorf("HTTP status {}", status)));
    } else {
      done_(url, std::move(body));
    }
    return;  // Done may have started another transfer
  }
}

}  // namespace frontend
