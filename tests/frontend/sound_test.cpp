// The front end's sound source: opened only when wanted, retried with
// back-off while missing, drained without blocking.
#include "frontend/sound.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include <vector>

#include <gtest/gtest.h>

#include "alsa/ring.h"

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

// The tap's ring has no descriptor: it is read on the frame grid while
// wanted, and its moving counter says that something plays.
TEST_F(SoundTest, ATapIsReadOnTheFrameGridAndSaysWhenSoundMoves) {
  const std::string ring = dir_ + "/ring";
  const int fd = ::open(ring.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(tap::kFileBytes)), 0);
  void* m = ::mmap(nullptr, tap::kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(m, MAP_FAILED);
  auto* h = static_cast<tap::Header*>(m);
  tap::Writer::Stamp(h);
  tap::Writer w;
  const tap::Format f{tap::Sample::S16, 44100, 2};
  std::vector<std::byte> frames(1470 * 4, std::byte{0x10});
  ASSERT_TRUE(w.Write(h, f, frames.data(), 100));

  frontend::Sound s(audio::NewTap(ring), ring);
  EXPECT_TRUE(s.Leads());
  // Missing, it is looked for again every second (not after 2, 4... s).
  const Clock::time_point tm = Clock::now();
  const std::string missing = dir_ + "/none";
  frontend::Sound gone(audio::NewTap(missing), missing);
  for (int i = 0; i < 4; ++i) {
    gone.Want(true, tm + i * 1s);
    EXPECT_EQ(gone.Deadline(), tm + (i + 1) * 1s);
  }
  const Clock::time_point t0 = Clock::now();
  s.Want(true, t0, 33ms);
  ASSERT_NE(s.Audio(), nullptr);
  EXPECT_EQ(s.Deadline(), t0 + 33ms);
  EXPECT_FALSE(s.Sounding(t0)) << "what the ring held before is not sound now";
  ASSERT_TRUE(w.Write(h, f, frames.data(), 1470));
  s.Want(true, t0 + 10ms, 33ms);  // not due: not read
  EXPECT_EQ(s.Audio()->Frames(), 0u);
  s.Want(true, t0 + 33ms, 33ms);
  EXPECT_EQ(s.Audio()->Frames(), 1470u);
  EXPECT_EQ(s.Deadline(), t0 + 66ms);
  EXPECT_TRUE(s.Sounding(t0 + 40ms));
  // The ring stands still: soon nothing sounds.
  for (auto at : {66ms, 99ms, 132ms, 165ms, 198ms, 231ms, 264ms, 297ms, 330ms}) s.Want(true, t0 + at, 33ms);
  EXPECT_EQ(s.Audio()->Frames(), 1470u);
  EXPECT_FALSE(s.Sounding(t0 + 330ms));
  // Not wanted: closed, nothing due.
  s.Want(false, t0 + 400ms);
  EXPECT_EQ(s.Audio(), nullptr);
  EXPECT_EQ(s.Deadline(), Clock::time_point::max());
  EXPECT_FALSE(s.Sounding(t0 + 400ms));
  ::munmap(m, tap::kFileBytes);
  ::unlink(ring.c_str());
}

}  // namespace
