// The sound tap loaded by alsa-lib itself, in this process: a private ALSA
// configuration puts it in front of ALSA's `file` plug-in (which writes the
// stream it gets to a file) in front of `null`. What arrives in the file
// must be what was played, byte for byte; what the ring holds is read at
// the offsets the ring's layout fixes.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kPlugin = SONDRIL_TAP_PLUGIN;

// What ALSA's library said through its error handler.
std::vector<std::string> complaints;

// Installed as alsa-lib's error handler in SetUp. It keeps only the formatted message, dropping
// the file, line, function and error number, so tests can compare whole messages. A message longer
// than 511 characters is cut short by vsnprintf.
void collect(const char*, int, const char*, int, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  complaints.emplace_back(text);
}

// Reads a 32-bit header field at byte offset `at` in host byte order; memcpy avoids an unaligned
// read. For example, u32(r, 48) is the count of frames written.
uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A tone in any format: frame i, channel c holds a distinct, nonzero pattern.
std::vector<char> tone(snd_pcm_format_t format, unsigned channels, size_t frames) {
  // Bytes per sample as stored, not significant bits: S24_LE takes 4 because its physical width is
  // 32, while S24_3LE takes 3.
  const int width = snd_pcm_format_physical_width(format) / 8;
  std::vector<char> out(frames * channels * size_t(width));
  char* p = out.data();
  for (size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c, p += width) {
      // A 1 kHz sine computed as if at 48 kHz, whatever rate is played. The phase offset `+ c`
      // makes the channels differ, so a swapped or misplaced channel fails the byte comparison.
      const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0 + c);
      if (format == SND_PCM_FORMAT_FLOAT_LE) {
        const float f = float(v);
        std::memcpy(p, &f, 4);
      } else {
        const int bits = snd_pcm_format_width(format);
        // Scales to the largest value the significant bits hold. For S16 that is 32767, so v = 0.5
        // gives lround(16383.5) = 16384; for S24 the maximum is 8388607. Copying the low 3 bytes
        // of a negative int32 still gives a correct 24-bit two's complement for S24_3LE.
        const auto s = int32_t(std::lround(v * double((int64_t(1) << (bits - 1)) - 1)));
        std::memcpy(p, &s, size_t(width));  // little-endian: the low bytes
      }
    }
  }
  return out;
}

class TapPlugin : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and creates the directory, so each test gets its own
    // ring and out file. TearDown removes the directory.
    char tmpl[] = "/tmp/sondril-tap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ring = dir + "/ring";
    out = dir + "/out.raw";
    // `complaints` is global and shared by every test, so it is emptied before the handler starts
    // collecting.
    complaints.clear();
    snd_lib_error_set_handler(collect);
  }
  void TearDown() override {
    // Passing nullptr puts back alsa-lib's default error handler.
    snd_lib_error_set_handler(nullptr);
    std::filesystem::remove_all(dir);
  }

  // The configuration: pcm "tap" with `path` (none: the field is left out).
  snd_config_t* config(const std::string& path, const std::string& extra = "") {
    // Builds the chain tap (the plug-in) → out (ALSA's file plug-in, writing raw bytes to `out`) →
    // null. An empty `path` leaves the field out, and `extra` is placed inside pcm.tap.
    const std::string text =
        "pcm_type.sondril { lib \"" + kPlugin + "\" }\n" + "pcm.tap { type sondril slave.pcm \"out\" " +
        (path.empty() ? "" : "path \"" + path + "\" ") + extra + "}\n" +
        "pcm.out { type file slave.pcm \"null\" file \"" + out + "\" format \"raw\" }\n" + "pcm.null { type null }\n";
    snd_config_t* cfg = nullptr;
    snd_input_t* in = nullptr;
    // Uses EXPECT rather than ASSERT, because ASSERT_* returns from the function and so works only
    // in functions returning void.
    EXPECT_EQ(snd_config_top(&cfg), 0);
    EXPECT_EQ(snd_input_buffer_open(&in, text.data(), ssize_t(text.size())), 0);
    EXPECT_EQ(snd_config_load(cfg, in), 0);
    snd_input_close(in);
    return cfg;
  }

  // Plays `data` through pcm "tap" in `format`; returns the first error.
  int play(const std::string& path, snd_pcm_format_t format, unsigned rate, unsigned channels,
           const std::vector<char>& data, snd_pcm_access_t access = SND_PCM_ACCESS_RW_INTERLEAVED) {
    snd_config_t* cfg = config(path);
    snd_pcm_t* pcm = nullptr;
    // snd_pcm_open_lconf looks "tap" up in this configuration instead of the system's. The
    // configuration can be deleted once the PCM is open.
    int err = snd_pcm_open_lconf(&pcm, "tap", SND_PCM_STREAM_PLAYBACK, 0, cfg);
    snd_config_delete(cfg);
    if (err < 0) return err;
    // No software resampling, and a latency of 100000 µs.
    err = snd_pcm_set_params(pcm, format, access, channels, rate, 0, 100000);
    // Bytes per frame: for example, S24_3LE with 2 channels gives 3 × 2 = 6, and S32_LE with 8
    // channels gives 4 × 8 = 32.
    const size_t frameBytes = size_t(snd_pcm_format_physical_width(format) / 8) * channels;
    const size_t frames = data.size() / frameBytes;
    if (err >= 0 && access == SND_PCM_ACCESS_RW_INTERLEAVED) {
      for (size_t done = 0; done < frames && err >= 0;) {
        // writei may take fewer frames than offered, so the loop resumes from `done`. A negative
        // return stops the loop and becomes the error.
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, data.data() + done * frameBytes, frames - done);
        err = n < 0 ? int(n) : 0;
        done += n > 0 ? size_t(n) : 0;
      }
    } else if (err >= 0) {
      // Each channel in a buffer of its own.
      const size_t width = frameBytes / channels;
      // Splits the interleaved data: sample c of frame i goes to planes[c][i * width].
      std::vector<std::vector<char>> planes(channels, std::vector<char>(frames * width));
      for (size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c)
          std::memcpy(&planes[c][i * width], &data[i * frameBytes + c * width], width);
      }
      std::vector<void*> bufs;
      for (auto& p : planes) bufs.push_back(p.data());
      for (size_t done = 0; done < frames && err >= 0;) {
        std::vector<void*> at;
        // writen takes one pointer per channel, each moved past the frames already accepted.
        for (size_t c = 0; c < channels; ++c) at.push_back(static_cast<char*>(bufs[c]) + done * width);
        const snd_pcm_sframes_t n = snd_pcm_writen(pcm, at.data(), frames - done);
        err = n < 0 ? int(n) : 0;
        done += n > 0 ? size_t(n) : 0;
      }
    }
    // drain lets every queued frame pass through to the file plug-in before close, so `out` is
    // complete when the test reads it.
    if (err >= 0) err = snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    // A positive return from drain is reported as 0.
    return err < 0 ? err : 0;
  }

  std::string dir, ring, out;
};

struct Case {
  snd_pcm_format_t format;
  unsigned rate, channels;
  // The value the ring's header must hold at offset 28 for this format, as kCases pairs them.
  uint32_t sample;  // what the ring says
};

// Every format a player sends, at rates and channel counts across the range.
const Case kCases[] = {
    {SND_PCM_FORMAT_S16_LE, 44100, 2, 1},   {SND_PCM_FORMAT_S24_LE, 48000, 6, 2},
    {SND_PCM_FORMAT_S24_3LE, 96000, 2, 3},  {SND_PCM_FORMAT_S32_LE, 192000, 8, 4},
    {SND_PCM_FORMAT_FLOAT_LE, 88200, 1, 5},
};

TEST_F(TapPlugin, PassesTheStreamAndFillsTheRing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(snd_pcm_format_name(c.format));
    // Starts each case without a ring, so the header checks see the ring this case's format
    // created.
    std::filesystem::remove(ring);
    // Fewer frames than the ring holds in every case: capacity × frameBytes exceeds 1 MiB, and the
    // widest frame is 32 bytes, so capacity is above 32768.
    const size_t frames = 12000;
    const auto data = tone(c.format, c.channels, frames);
    ASSERT_EQ(play(ring, c.format, c.rate, c.channels, data), 0);
    EXPECT_EQ(readFile(out), std::string(data.begin(), data.end()));

    const std::string r = readFile(ring);
    // A 4096-byte header followed by 2 << 20 = 2097152 bytes of frames.
    ASSERT_EQ(r.size(), 4096u + (2u << 20));
    EXPECT_EQ(r.substr(0, 8), std::string("SNDRTAP\0", 8));
    EXPECT_EQ(u32(r, 8), 1u);         // version
    EXPECT_EQ(u32(r, 12), 4096u);     // header bytes
    EXPECT_EQ(u32(r, 16), 2u << 20);  // data bytes
    // Offset 20 is a sequence number that is odd while a writer is inside the ring.
    EXPECT_EQ(u32(r, 20) % 2, 0u);    // no writer inside
    EXPECT_EQ(u32(r, 28), c.sample);  // format
    EXPECT_EQ(u32(r, 32), c.rate);
    EXPECT_EQ(u32(r, 36), c.channels);
    const size_t frameBytes = data.size() / frames;
    EXPECT_EQ(u32(r, 40), frameBytes);
    const uint32_t capacity = u32(r, 44);
    // x & (x - 1) clears the lowest set bit, so the result is zero only for a power of two. For
    // example, 4-byte S16 stereo frames give 2097152 / 4 = 524288 = 2^19. For 6-byte frames the
    // capacity is 262144, since 6 × 262144 = 1572864, which is at most 2 MiB and more than 1 MiB.
    EXPECT_EQ(capacity & (capacity - 1), 0u);
    EXPECT_LE(size_t(capacity) * frameBytes, 2u << 20);
    EXPECT_GT(size_t(capacity) * frameBytes, 1u << 20);
    EXPECT_EQ(u32(r, 48), frames);  // frames written
    // The latest frames, each at its slot.
    const size_t keep = std::min<size_t>(frames, capacity);
    for (size_t i = frames - keep; i < frames; i += 997) {
      ASSERT_EQ(r.compare(4096 + (i % capacity) * frameBytes, frameBytes, data.data() + i * frameBytes, frameBytes), 0)
          << "frame " << i;
    }
  }
  // The streamed message is evaluated only when the expectation fails, so front() is read only
  // when complaints is not empty.
  EXPECT_TRUE(complaints.empty()) << complaints.front();
}

TEST_F(TapPlugin, ChannelsInBuffersOfTheirOwnReachTheRingInterleaved) {
  // 5000 S16 stereo frames make 20000 bytes. They fill the slots from 0, so the ring's data area
  // must match the interleaved input byte for byte.
  const auto data = tone(SND_PCM_FORMAT_S16_LE, 2, 5000);
  ASSERT_EQ(play(ring, SND_PCM_FORMAT_S16_LE, 48000, 2, data, SND_PCM_ACCESS_RW_NONINTERLEAVED), 0);
  const std::string r = readFile(ring);
  EXPECT_EQ(u32(r, 48), 5000u);
  EXPECT_EQ(r.compare(4096, data.size(), data.data(), data.size()), 0);
}

TEST_F(TapPlugin, AFormatTheRingCannotSayPassesUntapped) {
  // S16_BE is played here with S16_LE left out. The stream must reach `out` unchanged, while no
  // ring is created and nothing is reported.
  const auto data = tone(SND_PCM_FORMAT_S16_BE, 2, 3000);
  ASSERT_EQ(play(ring, SND_PCM_FORMAT_S16_BE, 48000, 2, data), 0);
  EXPECT_EQ(readFile(out), std::string(data.begin(), data.end()));
  EXPECT_FALSE(std::filesystem::exists(ring));
  EXPECT_TRUE(complaints.empty());
}

TEST_F(TapPlugin, TheDefaultPathIsInSharedMemory) {
  // An empty path leaves the field out. The test checks only that open succeeds and that the PCM
  // dump names the plug-in.
  snd_config_t* cfg = config("");
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open_lconf(&pcm, "tap", SND_PCM_STREAM_PLAYBACK, 0, cfg), 0);
  snd_config_delete(cfg);
  snd_output_t* o = nullptr;
  snd_output_buffer_open(&o);
  snd_pcm_dump(pcm, o);
  char* text = nullptr;
  // `text` points into the output's own buffer, so it is read before snd_output_close.
  snd_output_buffer_string(o, &text);
  EXPECT_NE(std::string(text).find("Sondril sound tap"), std::string::npos) << text;
  snd_output_close(o);
  snd_pcm_close(pcm);
}

TEST_F(TapPlugin, ConfigurationErrorsAreTheConfigurations) {
  // An unknown key and an empty path must each fail the open with -EINVAL, and the first complaint
  // must carry the plug-in's prefix.
  for (const char* extra : {"colour \"red\" ", "path \"\" "}) {
    SCOPED_TRACE(extra);
    complaints.clear();
    const std::string text = "pcm_type.sondril { lib \"" + kPlugin +
                             "\" }\npcm.tap { type sondril slave.pcm \"null\" " + extra + "}\npcm.null { type null }\n";
    snd_config_t* cfg = nullptr;
    snd_input_t* in = nullptr;
    snd_config_top(&cfg);
    snd_input_buffer_open(&in, text.data(), ssize_t(text.size()));
    ASSERT_EQ(snd_config_load(cfg, in), 0);
    snd_input_close(in);
    snd_pcm_t* pcm = nullptr;
    EXPECT_EQ(snd_pcm_open_lconf(&pcm, "tap", SND_PCM_STREAM_PLAYBACK, 0, cfg), -EINVAL);
    snd_config_delete(cfg);
    ASSERT_FALSE(complaints.empty());
    EXPECT_NE(complaints.front().find("sondril tap: "), std::string::npos) << complaints.front();
  }
}

// Rings the plug-in must not use. The stream plays on, unchanged, and one
// line says why.
TEST_F(TapPlugin, ARingItCannotHaveLeavesTheStreamAlone) {
  // A file the ring must never write through; its content is compared before and after each case.
  const std::string other = dir + "/other";
  std::ofstream(other) << "someone's file";
  std::filesystem::create_directory(dir + "/sub");
  struct Bad {
    std::string name;
    std::function<std::string()> make;  // makes the thing, returns the path to configure
    std::string why;
  };
  const std::vector<Bad> bad = {
      {"symlink",
       [&] {
         std::filesystem::create_symlink(other, ring);
         return ring;
       },
       "a symbolic link"},
      {"symlink on the way",
       [&] {
         // The last component is a plain name, but a directory on the way to it is a symbolic
         // link.
         std::filesystem::create_directory_symlink(dir + "/sub", dir + "/via");
         return dir + "/via/ring";
       },
       "a symbolic link"},
      {"directory",
       [&] {
         std::filesystem::create_directory(ring);
         return ring;
       },
       "not a regular file"},
      {"fifo",
       [&] {
         mkfifo(ring.c_str(), 0600);
         return ring;
       },
       "not a regular file"},
      {"everyone writes",
       [&] {
         std::ofstream(ring) << "";
         // chmod comes after creating the file, because the umask could strip the bits that let
         // everyone write.
         chmod(ring.c_str(), 0666);
         return ring;
       },
       "a file everyone may write"},
      {"two links",
       [&] {
         // A hard link: ring and other then share one inode with a link count of 2.
         link(other.c_str(), ring.c_str());
         return ring;
       },
       "a file with more than one link"},
      {"not a ring",
       [&] {
         std::ofstream(ring) << "hello, this is not a ring";
         return ring;
       },
       "not a sound tap ring"},
      {"newer ring",
       [&] {
         std::string r(4096 + (2 << 20), '\0');
         // Right size and the magic the first test expects, but a different value in the version
         // field at offset 8.
         std::memcpy(r.data(), "SNDRTAP\0\2\0\0\0", 12);
         std::ofstream(ring, std::ios::binary) << r;
         return ring;
       },
       "a ring of another version"},
      {"relative", [&] { return std::string("sondril-tap"); }, "want an absolute path"},
      {"no directory", [&] { return dir + "/none/ring"; }, "No such file or directory"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // Clears what the previous case left, whether a directory, a fifo, a file or a link, including
    // the `via` directory link.
    std::filesystem::remove_all(ring);
    std::filesystem::remove_all(dir + "/via");
    const std::string path = b.make();
    const std::string before = readFile(other);
    // A refused file is left as it was.
    const bool plain = std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
    const std::string was = plain ? readFile(path) : "";
    complaints.clear();
    const auto data = tone(SND_PCM_FORMAT_S16_LE, 2, 4000);
    // A refused ring does not fail the stream: play must still return 0 and `out` must hold every
    // byte.
    ASSERT_EQ(play(path, SND_PCM_FORMAT_S16_LE, 48000, 2, data), 0);
    EXPECT_EQ(readFile(out), std::string(data.begin(), data.end()));
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0], "sondril tap: ring " + path + " unavailable, playing on without it: " + b.why);
    EXPECT_EQ(readFile(other), before);  // nothing written through a link
    if (plain) {
      EXPECT_TRUE(readFile(path) == was) << "the refused file was changed";
    }
  }
}

// Two players at once through one ring: both play; the ring holds all.
TEST_F(TapPlugin, TwoWritersShareTheRing) {
  // Both PCMs come from one configuration. tap2 is loaded into it after the first open and sends
  // its frames straight to null, so only `a` writes to `out`.
  snd_config_t* cfg = config(ring);
  snd_pcm_t *a = nullptr, *b = nullptr;
  ASSERT_EQ(snd_pcm_open_lconf(&a, "tap", SND_PCM_STREAM_PLAYBACK, 0, cfg), 0);
  // The second writes to a file of its own.
  const std::string text = "pcm.tap2 { type sondril slave.pcm \"null\" path \"" + ring + "\" }\n";
  snd_input_t* in = nullptr;
  snd_input_buffer_open(&in, text.data(), ssize_t(text.size()));
  ASSERT_EQ(snd_config_load(cfg, in), 0);
  snd_input_close(in);
  ASSERT_EQ(snd_pcm_open_lconf(&b, "tap2", SND_PCM_STREAM_PLAYBACK, 0, cfg), 0);
  snd_config_delete(cfg);
  for (snd_pcm_t* p : {a, b})
    ASSERT_EQ(snd_pcm_set_params(p, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
  const auto data = tone(SND_PCM_FORMAT_S16_LE, 2, 1000);
  for (int i = 0; i < 4; ++i) {
    // The writes alternate a, b, a, b, 1000 frames each, so the ring counts 4000 frames and its
    // sequence is even once both are closed.
    ASSERT_EQ(snd_pcm_writei(i % 2 ? b : a, data.data(), 1000), 1000);
  }
  snd_pcm_close(a);
  snd_pcm_close(b);
  const std::string r = readFile(ring);
  EXPECT_EQ(u32(r, 48), 4000u);
  EXPECT_EQ(u32(r, 20) % 2, 0u);
}

// A writer that died inside the ring leaves its sequence odd: the next
// writer waits one transfer, then takes the ring over.
TEST_F(TapPlugin, ARingLeftHeldByADeadWriterIsTakenOver) {
  const auto data = tone(SND_PCM_FORMAT_S16_LE, 2, 1000);
  // A valid ring is made first, then offset 20 is set to the odd value 41, as if a writer had
  // stopped inside.
  ASSERT_EQ(play(ring, SND_PCM_FORMAT_S16_LE, 48000, 2, data), 0);
  const int fd = open(ring.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t held = 41;
  ASSERT_EQ(pwrite(fd, &held, 4, 20), 4);
  close(fd);

  snd_config_t* cfg = config(ring);
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open_lconf(&pcm, "tap", SND_PCM_STREAM_PLAYBACK, 0, cfg), 0);
  snd_config_delete(cfg);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
  // The first transfer finds the sequence still odd and leaves the ring alone, so the sequence
  // stays 41 and the count stays at the 1000 frames of the earlier play.
  ASSERT_EQ(snd_pcm_writei(pcm, data.data(), 1000), 1000);
  // The first transfer was skipped: the ring still says the old frames.
  std::string r = readFile(ring);
  EXPECT_EQ(u32(r, 20), 41u);
  EXPECT_EQ(u32(r, 48), 1000u);
  // The second transfer finds the same odd value and takes the ring over.
  ASSERT_EQ(snd_pcm_writei(pcm, data.data(), 1000), 1000);
  snd_pcm_close(pcm);
  r = readFile(ring);
  EXPECT_EQ(u32(r, 20), 44u);  // taken as 43, given back as 44
  EXPECT_EQ(u32(r, 48), 2000u);
}

TEST_F(TapPlugin, ANewRingIsForTheAudioGroup) {
  ::umask(0);
  const auto data = tone(SND_PCM_FORMAT_S16_LE, 2, 1000);
  ASSERT_EQ(play(ring, SND_PCM_FORMAT_S16_LE, 48000, 2, data), 0);
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(stat(ring.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  // Root (as the tests run here) gives it the group audio, Sondril's.
  if (::geteuid() == 0) {
    group* audio = ::getgrnam("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(st.st_gid, audio->gr_gid);
  }
}

}  // namespace
