// The event loop with pipes as its descriptors.
#include "base/loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = base::Loop::Clock;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fd, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() { closeBoth(); }
  void closeBoth() {
    for (int& f : fd) {
      if (f >= 0) ::close(f);
      f = -1;
    }
  }
  void put(char c) const { ASSERT_EQ(::write(fd[1], &c, 1), 1); }
  int take() const {
    char c;
    return ::read(fd[0], &c, 1) == 1 ? c : -1;
  }
  int fd[2] = {-1, -1};
};

bool turn(base::Loop& loop, std::chrono::milliseconds timeout = 0ms) {
  auto r = loop.Turn(timeout);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r && *r;
}

TEST(Loop, AWakeUpRunsTheReadyThenTheDueThenTheAfterWork) {
  base::Loop loop;
  Pipe a, b;
  std::vector<std::string> log;
  ASSERT_TRUE(loop.Watch(a.fd[0], EPOLLIN, [&](uint32_t ev, Clock::time_point) {
    log.push_back(std::string("a ") + ((ev & EPOLLIN) ? "in" : "?") + " " + char(a.take()));
  }));
  ASSERT_TRUE(loop.Watch(b.fd[0], EPOLLIN,
                         [&](uint32_t, Clock::time_point) { log.push_back("b " + std::string(1, char(b.take()))); }));
  Clock::time_point due = Clock::time_point::max();
  loop.Deadline([&] { return due; },
                [&](Clock::time_point) {
                  log.push_back("due");
                  due = Clock::time_point::max();
                });
  loop.AfterWake([&](Clock::time_point) { log.push_back("after"); });

  // The first wake-up does the after-wake work before it sleeps; nothing is ready.
  EXPECT_FALSE(turn(loop));
  EXPECT_EQ(log, (std::vector<std::string>{"after"}));
  log.clear();

  a.put('x');
  due = Clock::now();  // already come: runs in the same wake-up, after the handler
  EXPECT_TRUE(turn(loop));
  EXPECT_EQ(log, (std::vector<std::string>{"a in x", "due", "after"}));
  log.clear();

  // A deadline ahead wakes a loop that waits without a time limit of its own.
  const auto start = Clock::now();
  due = start + 30ms;
  EXPECT_TRUE(turn(loop, 10s));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(log, (std::vector<std::string>{"due", "after"}));
  log.clear();

  // A descriptor no longer watched is not reported.
  loop.Forget(a.fd[0]);
  a.put('y');
  b.put('z');
  EXPECT_TRUE(turn(loop));
  EXPECT_EQ(log, (std::vector<std::string>{"b z", "after"}));
}

// Two descriptors ready at once; the first handler closes the second and
// opens another that gets the same number: the old readiness must not reach
// the new handler.
TEST(Loop, AForgottenDescriptorGetsNoEventEvenWhenItsNumberReturns) {
  base::Loop loop;
  Pipe first, second;
  Pipe* reused = nullptr;
  Pipe replacement{};
  replacement.closeBoth();
  int secondRan = 0, replacementRan = 0;
  ASSERT_TRUE(loop.Watch(second.fd[0], EPOLLIN, [&](uint32_t, Clock::time_point) { ++secondRan; }));
  ASSERT_TRUE(loop.Watch(first.fd[0], EPOLLIN, [&](uint32_t, Clock::time_point) {
    if (reused != nullptr) return;
    const int number = second.fd[0];
    loop.Forget(number);
    second.closeBoth();
    ASSERT_EQ(::pipe2(replacement.fd, O_NONBLOCK | O_CLOEXEC), 0);
    if (replacement.fd[0] != number) {
      ASSERT_EQ(::dup2(replacement.fd[0], number), number);
      ::close(replacement.fd[0]);
      replacement.fd[0] = number;
    }
    reused = &replacement;
    ASSERT_TRUE(loop.Watch(number, EPOLLIN, [&](uint32_t, Clock::time_point) { ++replacementRan; }));
  }));
  first.put('1');
  second.put('2');
  ASSERT_TRUE(turn(loop));
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(secondRan + replacementRan, 0) << "whichever of the two epoll listed first";
  replacement.put('3');
  EXPECT_TRUE(turn(loop));
  EXPECT_EQ(replacementRan, 1);
  EXPECT_EQ(secondRan, 0);
}

TEST(Loop, AHandlerMayForgetItselfAndStopTheLoop) {
  base::Loop loop;
  Pipe p, q;
  int after = 0, ran = 0;
  loop.AfterWake([&](Clock::time_point) { ++after; });
  // Both are ready in the same wake-up; whichever runs first stops the loop.
  for (const Pipe* pipe : {&p, &q}) {
    ASSERT_TRUE(loop.Watch(pipe->fd[0], EPOLLIN, [&, fd = pipe->fd[0]](uint32_t, Clock::time_point) {
      ++ran;
      loop.Forget(fd);
      loop.Stop(7);
    }));
  }
  p.put('s');
  q.put('t');
  auto r = loop.Run();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(ran, 1) << "nothing runs after the stop";
  EXPECT_EQ(after, 1) << "the first wake-up's work only";
  EXPECT_NE(loop.Watching(p.fd[0]), loop.Watching(q.fd[0]));
}

// A descriptor closed and opened again under its number has left the epoll
// set by itself; changing its events puts it back.
TEST(Loop, ChangeAddsBackADescriptorThatWasClosedAndReopened) {
  base::Loop loop;
  Pipe p;
  int ran = 0;
  ASSERT_TRUE(loop.Watch(p.fd[0], EPOLLIN, [&](uint32_t, Clock::time_point) {
    ++ran;
    (void)p.take();
  }));
  const int number = p.fd[0];
  Pipe fresh;
  ASSERT_EQ(::dup2(fresh.fd[0], number), number);  // closes the old one
  ASSERT_TRUE(loop.Change(number, EPOLLIN));
  fresh.put('x');
  EXPECT_TRUE(turn(loop));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(loop.Change(fresh.fd[1] + 100, EPOLLIN).has_value()) << "a descriptor never watched";
}

// A deadline stuck in the past (a part's mistake) wakes the loop once a
// millisecond at most, not in a spin.
TEST(Loop, ADeadlineStuckInThePastDoesNotSpin) {
  base::Loop loop;
  const Clock::time_point past = Clock::now() - 1s;
  int due = 0;
  loop.Deadline([&] { return past; }, [&](Clock::time_point) { ++due; });
  const auto start = Clock::now();
  while (Clock::now() - start < 50ms) (void)turn(loop, 100ms);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(due, 2);
  EXPECT_LE(due, spent + 2);
}

}  // namespace
