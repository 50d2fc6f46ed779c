// The tap's ring as the reader sees it. The rings are written here by hand
// at the offsets the ring's layout fixes, not through the plug-in's writer,
// so that a reader and a writer cannot agree on a wrong layout.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/source.h"
#include "audio/squeezelite.h"

namespace audio {
namespace {

using std::chrono::milliseconds;

// A ring file: a 4096-byte header and 2 MiB of frames.
class Ring {
 public:
  explicit Ring(std::string path, uint32_t version = 1) : path_(std::move(path)) {
    std::string bytes(4096 + (2u << 20), '\0');
    std::memcpy(bytes.data(), "SNDRTAP\0", 8);
    std::ofstream(path_, std::ios::binary) << bytes;
    fd_ = ::open(path_.c_str(), O_RDWR);
    put(8, version);
    put(12, 4096);
    put(16, 2u << 20);
  }
  ~Ring() { ::close(fd_); }

  void put(off_t at, uint32_t v) { EXPECT_EQ(::pwrite(fd_, &v, 4, at), 4); }
  uint32_t get(off_t at) const {
    uint32_t v = 0;
    EXPECT_EQ(::pread(fd_, &v, 4, at), 4);
    return v;
  }

  // A new epoch: sample code, rate, channels, bytes per frame, capacity.
  void stamp(uint32_t sample, uint32_t rate, uint32_t channels, uint32_t frameBytes, uint32_t capacity) {
    put(24, get(24) + 1);
    put(28, sample);
    put(32, rate);
    put(36, channels);
    put(40, frameBytes);
    put(44, capacity);
    put(48, 0);
  }

  // Appends 16-bit frames (the format stamped must say so).
  void append16(const std::vector<int16_t>& samples, uint32_t channels) {
    const uint32_t cap = get(44), frameBytes = 2 * channels;
    uint32_t at = get(48);
    for (size_t i = 0; i < samples.size(); i += channels, ++at) {
      EXPECT_EQ(::pwrite(fd_, &samples[i], frameBytes, 4096 + off_t(at & (cap - 1)) * frameBytes), ssize_t(frameBytes));
    }
    put(48, at);
    put(20, get(20) + 2);
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

class TapTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondril-tap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/ring";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<int16_t> ramp(size_t n, int16_t from) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = int16_t(from + int16_t(i));
    return s;
  }

  std::string dir, path;
  Clock::time_point t = Clock::time_point(milliseconds(5000));
};

TEST_F(TapTest, StartedMidStreamItTakesWhatComesNext) {
  Ring ring(path);
  ring.stamp(1, 48000, 2, 4, 1u << 19);
  ring.append16(ramp(20000, 0), 2);  // what played before the reader came
  auto src = NewTap(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  EXPECT_TRUE(src->Polled());
  EXPECT_TRUE(src->Fds().empty());
  auto r = src->Read(a, t);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->frames, 0u);  // old sound is not shown
  EXPECT_EQ(a.Frames(), 0u);
  EXPECT_EQ(a.format(), (Format{48000, Format::Sample::S16, 2}));

  ring.append16(ramp(600, 100), 2);  // 300 frames
  r = src->Read(a, t + milliseconds(33));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->frames, 300u);
  std::vector<float> left(3), right(3);
  a.Latest(0, left);
  a.Latest(1, right);
  // The last frames: 694/695, 696/697, 698/699.
  EXPECT_FLOAT_EQ(left[0] * 32768, 694);
  EXPECT_FLOAT_EQ(right[2] * 32768, 699);
  EXPECT_TRUE(a.Delivering(t + milliseconds(33)));
  // Nothing new: nothing delivered.
  r = src->Read(a, t + milliseconds(66));
  EXPECT_EQ(r->frames, 0u);
}

TEST_F(TapTest, FollowsTheRingRoundAndAFormatChange) {
  Ring ring(path);
  ring.stamp(1, 44100, 1, 2, 8);  // a tiny ring of 8 frames
  auto src = NewTap(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  ASSERT_TRUE(src->Read(a, t).has_value());
  ring.append16({1, 2, 3, 4, 5}, 1);
  EXPECT_EQ(src->Read(a, t)->frames, 5u);
  ring.append16({6, 7, 8, 9, 10, 11}, 1);  // across the end of the ring
  EXPECT_EQ(src->Read(a, t)->frames, 6u);
  std::vector<float> last(6);
  a.Latest(0, last);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(last[size_t(i)] * 32768, float(6 + i));
  // Late by more than the ring holds: the 8 frames it still has.
  ring.append16(ramp(20, 50), 1);
  EXPECT_EQ(src->Read(a, t)->frames, 8u);

  // A new stream of another format: all its frames are new.
  ring.stamp(4, 96000, 2, 8, 1u << 18);
  const int32_t frames[4] = {1 << 30, -(1 << 30), 1 << 29, -(1 << 29)};
  for (int i = 0; i < 4; ++i) ring.put(4096 + i * 4, uint32_t(frames[i]));
  ring.put(48, 2);
  ring.put(20, ring.get(20) + 2);
  auto r = src->Read(a, t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->frames, 2u);
  EXPECT_EQ(a.format(), (Format{96000, Format::Sample::S32, 2}));
  std::vector<float> right(2);
  a.Latest(1, right);
  EXPECT_FLOAT_EQ(right[0], -0.5f);
  EXPECT_FLOAT_EQ(right[1], -0.25f);
}

TEST_F(TapTest, TheFrameCounterWrapsAround) {
  Ring ring(path);
  ring.stamp(1, 48000, 1, 2, 16);
  ring.put(48, 0xfffffffe);
  auto src = NewTap(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  ASSERT_TRUE(src->Read(a, t).has_value());
  ring.append16({7, 8, 9, 10}, 1);
  EXPECT_EQ(ring.get(48), 2u);
  EXPECT_EQ(src->Read(a, t)->frames, 4u);
}

TEST_F(TapTest, AWriterAtWorkIsNotRead) {
  Ring ring(path);
  ring.stamp(1, 48000, 1, 2, 16);
  auto src = NewTap(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  ASSERT_TRUE(src->Read(a, t).has_value());
  ring.append16({1, 2, 3}, 1);
  ring.put(20, ring.get(20) + 1);  // odd: a writer inside
  EXPECT_EQ(src->Read(a, t)->frames, 0u);
  ring.put(20, ring.get(20) + 1);
  EXPECT_EQ(src->Read(a, t)->frames, 3u);
}

TEST_F(TapTest, NothingPlayedYetIsNoError) {
  Ring ring(path);
  auto src = NewTap(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  auto r = src->Read(a, t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->frames, 0u);
  EXPECT_TRUE(src->IsOpen());
}

// Files that are no ring of this version: the open fails with a message
// that says why, and nothing is mapped.
TEST_F(TapTest, RingsItCannotReadAreRefused) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, "open " + path + ": no such file or directory"},
      {"directory", [&] { std::filesystem::create_directory(path); }, path + " is not a regular file"},
      {"symlink",
       [&] {
         Ring r(dir + "/real");
         std::filesystem::create_symlink(dir + "/real", path);
       },
       "open " + path + ": too many levels of symbolic links"},
      {"short", [&] { std::ofstream(path) << "SNDRTAP"; }, path + " is not a sound tap ring: too short"},
      {"garbage", [&] { std::ofstream(path) << std::string(8192, 'x'); },
       path + " is not a sound tap ring: no ring's mark at its start"},
      {"newer", [&] { Ring r(path, 2); }, path + ": ring of version 2, this program reads version 1"},
      {"older", [&] { Ring r(path, 0); }, path + ": ring of version 0, this program reads version 1"},
      {"huge data",
       [&] {
         Ring r(path);
         r.put(16, 0xffffff00);
       },
       path + " is not a sound tap ring: a garbled header (header 4096 bytes, data 4294967040 bytes)"},
      {"cut short",
       [&] {
         Ring r(path);
         ::truncate(path.c_str(), 10000);
       },
       path + " is not a sound tap ring: 10000 bytes, its header says 2101248"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    auto src = NewTap(path);
    Analyser a;
    auto st = src->Open(a);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.message);
    EXPECT_FALSE(src->IsOpen());
  }
}

// A ring that goes bad while read: the read fails (the source is lost and
// tried again later), and nothing is read past the file.
TEST_F(TapTest, ARingThatGoesBadIsLost) {
  struct Case {
    std::string name;
    std::function<void(Ring&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"garbled format", [](Ring& r) { r.stamp(9, 48000, 99, 4, 1000); },
       path + ": a garbled format (sample 9, rate 48000, channels 99, 4 bytes a frame, 1000 frames)"},
      {"capacity past the data", [](Ring& r) { r.stamp(1, 48000, 2, 4, 1u << 20); },
       path + ": a garbled format (sample 1, rate 48000, channels 2, 4 bytes a frame, 1048576 frames)"},
      {"cut short", [&](Ring&) { ::truncate(path.c_str(), 4096); }, path + ": the file was cut short"},
      {"replaced",
       [&](Ring&) {
         ::unlink(path.c_str());
         Ring again(path);
       },
       path + ": the ring was removed or replaced"},
      {"removed", [&](Ring&) { ::unlink(path.c_str()); }, path + ": the ring was removed or replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(path);
    ring.stamp(1, 48000, 2, 4, 1u << 19);
    auto src = NewTap(path);
    Analyser a;
    ASSERT_TRUE(src->Open(a).has_value());
    ASSERT_TRUE(src->Read(a, t).has_value());
    c.spoil(ring);
    auto r = src->Read(a, t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_FALSE(src->IsOpen());
  }
}

TEST(TapSettings, PathIsDefaultedAndMustBeAbsolute) {
  config::Audio cfg{"tap", std::nullopt, std::nullopt};
  auto s = Parse(cfg);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->type, Settings::Type::Tap);
  EXPECT_EQ(s->path, "/dev/shm/sondril-tap");
  cfg.Path = "sondril-tap";
  s = Parse(cfg);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "invalid path \"sondril-tap\": want the absolute file name of the tap's ring");
}

// squeezelite's export, written as squeezelite's output thread writes it:
// under the write lock, 16-bit stereo at buf_index, then running, rate and
// the time.
class SqueezeliteTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondril-squeeze-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/squeezelite-00:11:22:33:44:55";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, sizeof(SqueezeliteVis)), 0);
    void* m = ::mmap(nullptr, sizeof(SqueezeliteVis), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(m, MAP_FAILED);
    vis = static_cast<SqueezeliteVis*>(m);
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_rwlock_init(&vis->rwlock, &attr);
    pthread_rwlockattr_destroy(&attr);
    vis->buf_size = SqueezeliteVis::kSamples;
    vis->rate = 44100;
  }
  void TearDown() override {
    pthread_rwlock_destroy(&vis->rwlock);
    ::munmap(vis, sizeof(SqueezeliteVis));
    std::filesystem::remove_all(dir);
  }

  // A 1 kHz sine of `frames` frames, left at `amp`, right at half of it.
  void play(uint32_t frames, double amp = 0.5) {
    pthread_rwlock_wrlock(&vis->rwlock);
    uint32_t i = vis->buf_index;
    for (uint32_t f = 0; f < frames; ++f, ++played) {
      const double v = amp * std::sin(2 * M_PI * 1000.0 * double(played) / 44100.0);
      vis->buffer[i++] = int16_t(std::lround(v * 32767));
      vis->buffer[i++] = int16_t(std::lround(v * 16383));
      if (i == SqueezeliteVis::kSamples) i = 0;
    }
    vis->updated = std::time(nullptr);
    vis->running = true;
    vis->buf_index = i;
    pthread_rwlock_unlock(&vis->rwlock);
  }

  std::string dir, path;
  SqueezeliteVis* vis = nullptr;
  uint64_t played = 0;
  Clock::time_point t = Clock::time_point(milliseconds(5000));
};

TEST_F(SqueezeliteTest, ReadsWhatItPlayedAcrossTheBuffersEnd) {
  vis->buf_index = 16000;  // near the end: the next write goes round
  auto src = NewSqueezelite(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  EXPECT_TRUE(src->Polled());
  ASSERT_TRUE(src->Read(a, t).has_value());
  play(1000);
  EXPECT_EQ(vis->buf_index, (16000u + 2000u) % 16384u);
  auto r = src->Read(a, t);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->frames, 1000u);
  EXPECT_EQ(a.format(), (Format{44100, Format::Sample::S16, 2}));
  // The sine's power: amp^2 / 2 on the left, a quarter of it on the right.
  EXPECT_NEAR(a.MeanSquare(0, 882, false), 0.125, 0.005);
  EXPECT_NEAR(a.MeanSquare(1, 882, false), 0.03125, 0.002);
}

TEST_F(SqueezeliteTest, SilentStaleOrBusyGivesNothingAndNeverWaits) {
  auto src = NewSqueezelite(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  ASSERT_TRUE(src->Read(a, t).has_value());
  play(100);
  vis->running = false;  // silence or stop
  EXPECT_EQ(src->Read(a, t)->frames, 0u);
  play(100);
  vis->updated -= 10;  // squeezelite killed mid-song
  EXPECT_EQ(src->Read(a, t)->frames, 0u);
  play(100);
  pthread_rwlock_wrlock(&vis->rwlock);  // a writer inside
  EXPECT_EQ(src->Read(a, t)->frames, 0u);
  pthread_rwlock_unlock(&vis->rwlock);
  EXPECT_EQ(src->Read(a, t)->frames, 100u);
}

TEST_F(SqueezeliteTest, FollowsTheRate) {
  auto src = NewSqueezelite(path);
  Analyser a;
  ASSERT_TRUE(src->Open(a).has_value());
  ASSERT_TRUE(src->Read(a, t).has_value());
  vis->rate = 96000;
  play(10);
  EXPECT_EQ(src->Read(a, t)->frames, 10u);
  EXPECT_EQ(a.format().rate, 96000u);
}

TEST_F(SqueezeliteTest, AnExportOfAnotherShapeIsRefused) {
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  auto src = NewSqueezelite(path);
  Analyser a;
  auto st = src->Open(a);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), path + " is not squeezelite's visualiser export: 1000 bytes, want " +
                                      std::to_string(sizeof(SqueezeliteVis)));
  ASSERT_EQ(::truncate(path.c_str(), sizeof(SqueezeliteVis)), 0);
  vis->buf_size = 4096;
  ASSERT_TRUE(src->Open(a).has_value());
  auto r = src->Read(a, t);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), path + ": a garbled export (buffer 4096 samples, index 0, rate 44100)");
}

// The machine an ELF program is built for (its e_machine), 0 when unknown.
uint16_t machineOf(const std::string& program) {
  std::ifstream f(program, std::ios::binary);
  char head[20] = {};
  if (!f.read(head, sizeof head) || std::memcmp(head,
                                                "\x7f"
                                                "ELF",
                                                4) != 0)
    return 0;
  uint16_t m = 0;
  std::memcpy(&m, head + 18, 2);
  return m;
}

// Debian's squeezelite itself makes the export (it needs no server for
// that): the reader takes its size and fields.
TEST(SqueezeliteReal, TheExportOfSqueezeliteItselfIsRead) {
  const std::string bin = "/usr/bin/squeezelite";
  if (::access(bin.c_str(), X_OK) != 0) GTEST_SKIP() << "squeezelite is not installed";
  if (machineOf(bin) != machineOf("/proc/self/exe")) {
    GTEST_SKIP() << "squeezelite here is built for another machine than this test (its export's layout differs)";
  }
  // A locally administered address of this test's own.
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:5e:%02x:%02x:%02x:%02x", (getpid() >> 24) & 0xff, (getpid() >> 16) & 0xff,
                (getpid() >> 8) & 0xff, getpid() & 0xff);
  const std::string shm = std::string("/dev/shm/squeezelite-") + mac;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // No server answers at this address: it only sets itself up.
    execl(bin.c_str(), bin.c_str(), "-o", "null", "-v", "-m", mac, "-s", "127.0.0.1:9", nullptr);
    _exit(127);
  }
  // squeezelite sizes the segment before it fills in its fields, so a
  // reader that comes in between finds it garbled: read again until it has
  // been set up, for five seconds at most.
  auto src = NewSqueezelite(mac);
  Analyser a;
  bool made = false;
  base::Status st;
  std::optional<base::Result<ReadResult>> r;
  for (int i = 0; i < 500; ++i) {
    struct stat sb {};
    made = ::stat(shm.c_str(), &sb) == 0 && sb.st_size > 0;
    if (made) {
      st = src->Open(a);
      if (st) r = src->Read(a, Clock::time_point(milliseconds(5000)));
      if (st && r->has_value()) break;
    }
    ::usleep(10000);
  }
  // Killed outright: once squeezelite has set itself up, SIGTERM starts its
  // own shutdown, which waits on a server that never answers.
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unlink(shm.c_str());  // squeezelite leaves it behind
  ASSERT_TRUE(made) << "squeezelite made no " << shm;
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  ASSERT_TRUE(r->has_value()) << (*r).error().Message();
  EXPECT_EQ((*r)->frames, 0u);  // nothing played
}

TEST(SqueezeliteSettings, PathIsAMacOrAnAbsoluteName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"00:11:22:33:44:55", true},
      {"AA:bb:CC:dd:EE:ff", true},
      {"/dev/shm/squeezelite-x", true},
      {"00:11:22:33:44", false},
      {"00-11-22-33-44-55", false},
      {"squeezelite-00:11:22:33:44:55", false},
  };
  for (const auto& [path, ok] : cases) {
    SCOPED_TRACE(path);
    config::Audio cfg{"squeezelite", std::nullopt, path};
    auto s = Parse(cfg);
    EXPECT_EQ(s.has_value(), ok);
    if (!ok) {
      EXPECT_NE(s.error().Message().find("want squeezelite's MAC address"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace audio
