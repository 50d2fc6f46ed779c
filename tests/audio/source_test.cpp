#include "audio/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace audio {
namespace {

using std::chrono::milliseconds;

class FifoTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondril-audio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/mpd.fifo";
  }
  void TearDown() override {
    if (writer >= 0) close(writer);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }

  void openWriter() {
    writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << strerror(errno);
  }
  void write16(std::vector<int16_t> samples) {
    ASSERT_EQ(write(writer, samples.data(), samples.size() * 2), ssize_t(samples.size() * 2));
  }
  void writeBytes(const void* p, size_t n) { ASSERT_EQ(write(writer, p, n), ssize_t(n)); }
  // Whether the source's descriptor wakes a poll right now.
  bool readable(const Source& s) {
    auto fds = s.Fds();
    std::vector<pollfd> p(fds.begin(), fds.end());
    return poll(p.data(), p.size(), 0) > 0;
  }

  std::string dir, path;
  int writer = -1;
  const Clock::time_point t = Clock::time_point(milliseconds(5000));
};

TEST_F(FifoTest, MissingFifoIsRetried) {
  auto src = NewFifo(path, Format{});
  Analyser a;
  auto s = src->Open(a);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "open " + path + ": no such file or directory");
  EXPECT_FALSE(src->IsOpen());
  EXPECT_TRUE(src->Fds().empty());
  // A plain file is no FIFO.
  const std::string plain = dir + "/plain";
  close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
  auto p = NewFifo(plain, Format{});
  s = p->Open(a);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), plain + " is not a FIFO");
  unlink(plain.c_str());
  // Once it exists, opening works without a writer and without blocking.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_TRUE(src->Open(a)) << "open";
  EXPECT_TRUE(src->IsOpen());
  ASSERT_EQ(src->Fds().size(), 1u);
  EXPECT_FALSE(readable(*src));
  auto r = src->Read(a, t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 0u);
}

TEST_F(FifoTest, PartialFramesWait) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto src = NewFifo(path, Format{});
  Analyser a;
  ASSERT_TRUE(src->Open(a));
  openWriter();
  // One frame and three bytes of the next.
  const int16_t first[] = {1000, -1000, 2000, -2000};
  writeBytes(first, 7);
  EXPECT_TRUE(readable(*src));
  auto r = src->Read(a, t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 1u);
  EXPECT_EQ(a.Frames(), 1u);
  EXPECT_TRUE(a.Delivering(t));
  // Its last byte completes the frame.
  writeBytes(reinterpret_cast<const char*>(first) + 7, 1);
  r = src->Read(a, t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 1u);
  std::vector<float> left(2), right(2);
  a.Latest(0, left);
  a.Latest(1, right);
  EXPECT_FLOAT_EQ(left[0], 1000 / 32768.0f);
  EXPECT_FLOAT_EQ(left[1], 2000 / 32768.0f);
  EXPECT_FLOAT_EQ(right[1], -2000 / 32768.0f);
  EXPECT_FALSE(readable(*src));
}

TEST_F(FifoTest, WriterGoingAwayIsNormal) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto src = NewFifo(path, Format{44100, Format::Sample::S16, 1});
  Analyser a;
  ASSERT_TRUE(src->Open(a));
  openWriter();
  write16({1, 2, 3});
  close(writer);
  writer = -1;
  // The data, then the end: the FIFO is opened anew and waits quietly.
  auto r = src->Read(a, t);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->frames, 3u);
  EXPECT_TRUE(r->fdsChanged);
  EXPECT_TRUE(src->IsOpen());
  EXPECT_FALSE(readable(*src));
  // A new writer's frames come through.
  openWriter();
  write16({4, 5});
  EXPECT_TRUE(readable(*src));
  r = src->Read(a, t + milliseconds(10));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, 2u);
  EXPECT_FALSE(r->fdsChanged);
  EXPECT_EQ(a.Frames(), 5u);
  src->Close();
  EXPECT_FALSE(src->IsOpen());
}

TEST_F(FifoTest, ExcessIsDroppedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto src = NewFifo(path, Format{});
  Analyser a;
  ASSERT_TRUE(src->Open(a));
  openWriter();
  // Fill the pipe to the brim, far more than the analyser keeps.
  std::vector<int16_t> chunk(4096 * 2);
  size_t written = 0;
  for (int i = 0;; ++i) {
    for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = int16_t(written / 4 + k / 2);
    const ssize_t n = write(writer, chunk.data(), chunk.size() * 2);
    if (n <= 0) break;
    written += size_t(n);
    ASSERT_LT(i, 10000);
  }
  ASSERT_GT(written / 4, a.History());
  auto r = src->Read(a, t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames, written / 4);
  EXPECT_FALSE(readable(*src));
  // The pipe is empty: the writer can go on.
  EXPECT_GT(write(writer, chunk.data(), 4), 0);
  // The analyser kept the latest frames.
  std::vector<float> last(1);
  a.Latest(0, last);
  EXPECT_FLOAT_EQ(last[0], float(int16_t(written / 4 - 1)) / 32768.0f);
}

TEST(AlsaTest, Devices) {
  Analyser a;
  auto missing = NewAlsa("sondril_no_such_device", Format{});
  // ALSA's library says nothing on stderr ("ALSA lib pcm.c:...: Unknown
  // PCM"): the error comes back from Open alone.
  std::fflush(stderr);
  const int saved = ::dup(2);
  char name[] = "/tmp/sondril-alsa-stderr-XXXXXX";
  const int captured = ::mkstemp(name);
  ASSERT_GE(captured, 0);
  ::dup2(captured, 2);
  auto s = missing->Open(a);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  char said[512] = {};
  EXPECT_EQ(::pread(captured, said, sizeof said - 1, 0), 0) << said;
  ::close(captured);
  ::unlink(name);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message().rfind("open ALSA device sondril_no_such_device: ", 0), 0u) << s.error().Message();
  EXPECT_FALSE(missing->IsOpen());
  // ALSA's null device captures silence, like a loopback nobody plays into.
  auto null = NewAlsa("null", Format{48000, Format::Sample::S16, 2});
  s = null->Open(a);
  if (!s) GTEST_SKIP() << "no ALSA configuration here: " << s.error().Message();
  EXPECT_TRUE(null->IsOpen());
  EXPECT_FALSE(null->Fds().empty());
  EXPECT_EQ(a.format().rate, 48000u);
  auto r = null->Read(a, Clock::time_point(milliseconds(1)));
  ASSERT_TRUE(r) << r.error().Message();
  null->Close();
  EXPECT_FALSE(null->IsOpen());
  EXPECT_TRUE(null->Fds().empty());
}

}  // namespace
}  // namespace audio
