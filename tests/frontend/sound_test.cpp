// The front end's sound source: opened only when wanted, retried with
// back-off while missing, drained without blocking.
#include "frontend/sound.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using audio::Clock;
using namespace std::chrono_literals;

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondril-sound-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fifo_ = dir_ + "/fifo";
  }
  void TearDown() override {
    ::unlink(fifo_.c_str());
    ::rmdir(dir_.c_str());
  }

  // One wake-up of the loop without waiting: true when a descriptor of the
  // sound was ready (it is read then).
  bool turn() {
    auto r = loop_.Turn(0ms);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r && *r;
  }

  base::Loop loop_;  // before the sounds, which forget their descriptors in it

  std::string dir_, fifo_;
};

TEST_F(SoundTest, OpensWhenWantedAndRetriesAMissingFifo) {
  frontend::Sound s(audio::NewFifo(fifo_, {}), fifo_);
  s.Attach(loop_);
  const Clock::time_point t0 = Clock::now();
  // Not wanted: nothing is tried.
  s.Want(false, t0);
  EXPECT_EQ(s.Audio(), nullptr);
  EXPECT_EQ(s.Deadline(), Clock::time_point::max());
  // Wanted but missing: tried again after 1 s, then 2 s.
  s.Want(true, t0);
  EXPECT_EQ(s.Audio(), nullptr);
  EXPECT_EQ(s.Deadline(), t0 + 1s);
  s.Want(true, t0 + 500ms);  // not due: not tried
  EXPECT_EQ(s.Deadline(), t0 + 1s);
  s.Want(true, t0 + 1s);
  EXPECT_EQ(s.Deadline(), t0 + 3s);
  // It appears: opened at the next attempt, and nothing more is due.
  ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  s.Want(true, t0 + 3s);
  ASSERT_NE(s.Audio(), nullptr);
  EXPECT_EQ(s.Deadline(), Clock::time_point::max());
  EXPECT_FALSE(turn());  // no writer yet: quiet
  // Not wanted any more (paused): closed at once, and opened at once when wanted again.
  s.Want(false, t0 + 4s);
  EXPECT_EQ(s.Audio(), nullptr);
  s.Want(true, t0 + 4s);
  EXPECT_NE(s.Audio(), nullptr);
}

TEST_F(SoundTest, DrainsTheFifoAndOutlivesItsWriter) {
  ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  frontend::Sound s(audio::NewFifo(fifo_, {}), fifo_);
  s.Attach(loop_);
  s.Want(true, Clock::now());
  ASSERT_NE(s.Audio(), nullptr);
  const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // A full pipe (more than the analyser keeps) wakes the loop and is read empty.
  std::array<char, 4096> chunk{};
  size_t written = 0;
  for (ssize_t n; (n = ::write(writer, chunk.data(), chunk.size())) > 0;) written += size_t(n);
  ASSERT_GE(written, 65536u);
  EXPECT_TRUE(turn());
  int left = -1;
  ASSERT_EQ(::ioctl(writer, FIONREAD, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(s.Audio()->Frames(), written / 4);
  EXPECT_FALSE(turn());
  // The writer goes away (MPD paused its output): no error, and the loop is
  // not woken for ever by the hang-up.
  ::close(writer);
  EXPECT_TRUE(turn());
  EXPECT_NE(s.Audio(), nullptr);
  EXPECT_FALSE(turn());
  // A new writer is heard.
  const uint64_t before = s.Audio()->Frames();
  const int again = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(again, 0);
  ASSERT_EQ(::write(again, chunk.data(), 400), 400);
  EXPECT_TRUE(turn());
  EXPECT_EQ(s.Audio()->Frames(), before + 100);
  ::close(again);
}

}  // namespace
