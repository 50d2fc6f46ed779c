// The sound tap's costs. The plug-in's: one period of 1,024 frames of
// 16-bit stereo (23 ms of sound at 44.1 kHz) copied into the ring, and the
// same period played through alsa-lib into the `null` device with and
// without the tap in front (the difference is all the tap adds to a
// player). The reader's: one frame of the spectrum's worth of new sound
// (33 ms) taken from the ring, against the same from MPD's FIFO.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alsa/ring.h"
#include "audio/source.h"

namespace {

constexpr uint32_t kPeriod = 1024;

std::vector<std::byte> music(size_t frames) {
  std::vector<std::byte> out(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto s = int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000 * double(i) / 44100)));
    std::memcpy(&out[i * 4], &s, 2);
    std::memcpy(&out[i * 4 + 2], &s, 2);
  }
  return out;
}

// A ring file in a scratch directory of /dev/shm, mapped; removed at the end.
struct RingFile {
  std::string dir, path;
  tap::Header* h = nullptr;
  RingFile() {
    char tmpl[] = "/dev/shm/sondril-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    path = dir + "/ring";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t(tap::kFileBytes)) != 0) std::abort();
    h = static_cast<tap::Header*>(::mmap(nullptr, tap::kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    tap::Writer::Stamp(h);
  }
  ~RingFile() {
    ::munmap(h, tap::kFileBytes);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
};

void BM_RingWritePeriod(benchmark::State& state) {
  RingFile ring;
  tap::Writer w;
  const auto sound = music(kPeriod);
  const tap::Format f{tap::Sample::S16, 44100, 2};
  for (auto _ : state) benchmark::DoNotOptimize(w.Write(ring.h, f, sound.data(), kPeriod));
  state.SetBytesProcessed(int64_t(state.iterations()) * kPeriod * 4);
}
BENCHMARK(BM_RingWritePeriod);

// One period through alsa-lib into `null`, the tap in front or not.
void playPeriods(benchmark::State& state, bool tapped) {
  RingFile ring;
  const std::string text = "pcm_type.sondril { lib \"" + std::string(SONDRIL_TAP_PLUGIN) + "\" }\n" +
                           "pcm.tap { type sondril slave.pcm \"null\" path \"" + ring.path + "\" }\n" +
                           "pcm.null { type null }\n";
  snd_config_t* cfg = nullptr;
  snd_input_t* in = nullptr;
  snd_config_top(&cfg);
  snd_input_buffer_open(&in, text.data(), ssize_t(text.size()));
  if (snd_config_load(cfg, in) < 0) std::abort();
  snd_input_close(in);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open_lconf(&pcm, tapped ? "tap" : "null", SND_PCM_STREAM_PLAYBACK, 0, cfg) < 0) std::abort();
  snd_config_delete(cfg);
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 0, 100000) < 0) {
    std::abort();
  }
  const auto sound = music(kPeriod);
  for (auto _ : state) {
    if (snd_pcm_writei(pcm, sound.data(), kPeriod) != kPeriod) std::abort();
  }
  snd_pcm_close(pcm);
}
void BM_PlayPeriodUntapped(benchmark::State& state) { playPeriods(state, false); }
void BM_PlayPeriodTapped(benchmark::State& state) { playPeriods(state, true); }
BENCHMARK(BM_PlayPeriodUntapped);
BENCHMARK(BM_PlayPeriodTapped);

// One frame of the spectrum at 30 a second: 1,470 new frames each time.
constexpr uint32_t kFrame = 1470;

void BM_TapReadFrame(benchmark::State& state) {
  RingFile ring;
  tap::Writer w;
  const auto sound = music(kFrame);
  const tap::Format f{tap::Sample::S16, 44100, 2};
  auto src = audio::NewTap(ring.path);
  audio::Analyser a;
  w.Write(ring.h, f, sound.data(), kFrame);
  if (!src->Open(a) || !src->Read(a, audio::Clock::now())) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    w.Write(ring.h, f, sound.data(), kFrame);
    state.ResumeTiming();
    auto r = src->Read(a, audio::Clock::now());
    if (!r || r->frames != kFrame) std::abort();
  }
}
BENCHMARK(BM_TapReadFrame);

void BM_FifoReadFrame(benchmark::State& state) {
  char tmpl[] = "/tmp/sondril-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  const std::string path = std::string(tmpl) + "/fifo";
  if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
  auto src = audio::NewFifo(path, audio::Format{});
  audio::Analyser a;
  if (!src->Open(a)) std::abort();
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  const auto sound = music(kFrame);
  for (auto _ : state) {
    state.PauseTiming();
    if (::write(writer, sound.data(), sound.size()) != ssize_t(sound.size())) std::abort();
    state.ResumeTiming();
    auto r = src->Read(a, audio::Clock::now());
    if (!r || r->frames != kFrame) std::abort();
  }
  ::close(writer);
  src->Close();
  ::unlink(path.c_str());
  ::rmdir(tmpl);
}
BENCHMARK(BM_FifoReadFrame);

}  // namespace
