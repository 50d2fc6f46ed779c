// Covers over http in the loop, against a small HTTP/1.1 server of the test's
// own on 127.0.0.1 that answers as RFC 9112 describes (a status line, header
// fields, the body by Content-Length or in chunks): a picture, an answer
// over the size bound with and without its length, a server that stalls
// mid-answer, an error status, redirects, and a song change mid-transfer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cover_target.h"
#include "frontend/cover.h"
#include "frontend/http.h"
#include "image/generate.h"

namespace http_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers each request by its path with bytes given whole; "stall" answers
// send what they have and then hold the connection open, silent, until the
// client goes or the server ends.
class Server {
 public:
  struct Answer {
    std::string bytes;
    bool stall = false;
  };

  explicit Server(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("listen");
    }
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The paths asked for, in order, and how many connections the client closed.
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  int Closed() const { return closed_; }

  static Answer Ok(const std::string& body, const std::string& type = "image/png") {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body};
  }

 private:
  // One connection at a time: the client makes one transfer at a time.
  void run() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) return;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
    }
    // "GET /path HTTP/1.1"
    const size_t sp = head.find(' ');
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    {
      std::lock_guard lock(mu_);
      asked_.push_back(path);
    }
    auto a = answers_.find(path);
    const Answer answer =
        a != answers_.end() ? a->second : Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    for (size_t sent = 0; sent < answer.bytes.size();) {
      const ssize_t n = ::send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went
      sent += size_t(n);
    }
    if (!answer.stall) return;
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) return;
      char buf[256];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) {
        ++closed_;
        return;
      }
    }
  }

  std::map<std::string, Answer> answers_;
  int listener_ = -1;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::atomic<int> closed_{0};
  std::thread thread_;
};

std::string png(uint8_t grey) {
  const generate::Bytes b = generate::PNG(64, 64, PNG_COLOR_TYPE_GRAY, 8, false, generate::Constant(64, grey));
  return {b.begin(), b.end()};
}

struct Result {
  bool done = false;
  std::string url;
  base::Result<std::string> body = std::string();
};

bool until(base::Loop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!loop.Turn(50ms)) return false;
  }
  return true;
}

TEST(HttpGet, WhatEachAnswerGives) {
  const std::string picture = png(77);
  const std::string big(3000, 'x');
  // The body in chunks, with no length ahead: only the bytes count.
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 4; ++i) chunked += "bb8\r\n" + big + "\r\n";
  chunked += "0\r\n\r\n";
  Server server({
      {"/cover.png", Server::Ok(picture)},
      {"/moved", {"HTTP/1.1 302 Found\r\nLocation: /cover.png\r\nContent-Length: 0\r\n\r\n"}},
      {"/loop", {"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"}},
      {"/to-file", {"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"}},
      {"/long", {"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n", true}},
      {"/chunked", {chunked}},
      {"/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + picture.substr(0, 100), true}},
      {"/error", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"}},
  });
  base::Loop loop;
  Result r;
  frontend::HttpLimits limits;
  limits.maxBytes = 10000;
  limits.timeout = 1500ms;
  limits.maxRedirects = 3;
  frontend::HttpGet get(
      loop,
      [&](const std::string& url, base::Result<std::string> body) {
        r.done = true;
        r.url = url;
        r.body = std::move(body);
      },
      limits);
  const std::pair<std::string, std::string_view> cases[] = {
      {"/cover.png", ""},        {"/moved", ""},
      {"/loop", "redirect"},     {"/to-file", "protocol"},
      {"/long", "memory bound"}, {"/chunked", "memory bound"},
      {"/stall", "imeout"},      {"/error", "HTTP status 500"},
  };
  for (const auto& [path, error] : cases) {
    r = {};
    const auto start = Clock::now();
    get.Get(server.Url(path));
    ASSERT_TRUE(until(loop, [&] { return r.done; })) << path;
    EXPECT_FALSE(get.Busy());
    EXPECT_EQ(r.url, server.Url(path));
    if (error.empty()) {
      ASSERT_TRUE(r.body) << path << ": " << r.body.error().Message();
      EXPECT_EQ(*r.body, picture) << path;
    } else {
      ASSERT_FALSE(r.body) << path;
      EXPECT_NE(r.body.error().Message().find(error), std::string::npos) << path << ": " << r.body.error().Message();
    }
    if (path == "/stall") {
      EXPECT_GE(Clock::now() - start, 1400ms) << "the time bound, not before";
    }
  }
}

// Whether this process has libcurl mapped.
bool curlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

// libcurl, and the TLS libraries it brings, come in with the first transfer:
// a player whose covers never come over http never holds them.
TEST(HttpGet, LibcurlIsLoadedAtTheFirstTransferOnly) {
  ASSERT_FALSE(curlMapped()) << "the test program itself must not link libcurl";
  Server server({{"/cover.png", Server::Ok(png(20))}});
  base::Loop loop;
  Result r;
  frontend::HttpGet get(loop, [&](const std::string&, base::Result<std::string> body) {
    r.done = true;
    r.body = std::move(body);
  });
  (void)loop.Turn(10ms);
  EXPECT_FALSE(curlMapped()) << "made and idle, it has not loaded libcurl";
  get.Get(server.Url("/cover.png"));
  EXPECT_TRUE(curlMapped());
  ASSERT_TRUE(until(loop, [&] { return r.done; }));
  ASSERT_TRUE(r.body) << r.body.error().Message();
  EXPECT_EQ(*r.body, png(20));
}

// The loop goes on while a server stalls; a cancelled transfer closes its
// connection and says nothing.
TEST(HttpGet, AStalledTransferNeverHoldsTheLoopAndIsCancelled) {
  Server server({{"/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nabc", true}}});
  base::Loop loop;
  int done = 0;
  frontend::HttpGet get(loop, [&](const std::string&, base::Result<std::string>) { ++done; });
  get.Get(server.Url("/stall"));
  ASSERT_TRUE(until(loop, [&] { return server.Asked().size() == 1; }));
  int turns = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < 500ms) {
    ASSERT_TRUE(loop.Turn(10ms));
    ++turns;
  }
  EXPECT_GT(turns, 5) << "each turn waits its 10 ms at most";
  EXPECT_TRUE(get.Busy());
  get.Cancel();
  EXPECT_FALSE(get.Busy());
  const auto waited = Clock::now();
  while (server.Closed() == 0 && Clock::now() - waited < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.Closed(), 1);
  (void)loop.Turn(50ms);
  EXPECT_EQ(done, 0);
}

using frontendtest::Target;

player::State at(const std::string& url) {
  player::State s;
  s.connected = true;
  s.coverUrl = url;
  return s;
}

// A source's http cover reaches its visual through the loop; a song that
// changes mid-transfer drops it at once (the old cover goes, the transfer is
// cancelled), and the next song's cover comes.
TEST(HttpCovers, TheCoverOfTheSongShownAndNoneStale) {
  Server server({{"/a.png", Server::Ok(png(40))},
                 {"/stall.png", {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n\x89PNG", true}},
                 {"/b.png", Server::Ok(png(210))}});
  base::Loop loop;
  Target t;
  frontend::Covers covers(std::nullopt, {&t});
  covers.Attach(loop);
  covers.Follow(at(server.Url("/a.png")));
  ASSERT_TRUE(until(loop, [&] { return t.got != nullptr; }));
  EXPECT_EQ(t.got->PixelAt(16, 16).R, 40);

  covers.Follow(at(server.Url("/stall.png")));
  ASSERT_TRUE(until(loop, [&] { return t.got == nullptr; })) << "the last song's cover goes at once";
  ASSERT_TRUE(until(loop, [&] { return server.Asked().size() == 2; }));
  covers.Follow(at(server.Url("/b.png")));
  ASSERT_TRUE(until(loop, [&] { return t.got != nullptr; }));
  EXPECT_EQ(t.got->PixelAt(16, 16).R, 210);
  EXPECT_EQ(server.Closed(), 1) << "the stalled transfer was cancelled";
}

}  // namespace http_test
