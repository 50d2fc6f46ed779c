// An ALSA capture device (the snd-aloop loopback that players play into),
// opened non-blocking; its poll descriptors go to the event loop.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "audio/source.h"
#include "base/library.h"
#include "base/log.h"

namespace audio {

namespace {

// ALSA's library, loaded when the first capture device is opened: a
// configuration that captures nothing never maps it. The types and
// constants are the header's; the calls go through this table, each entry
// of the header's own type.
#define SONDRIL_ALSA_FUNCTIONS(X)           \
  X(snd_strerror)                           \
  X(snd_lib_error_set_handler)              \
  X(snd_pcm_open)                           \
  X(snd_pcm_close)                          \
  X(snd_pcm_start)                          \
  X(snd_pcm_prepare)                        \
  X(snd_pcm_resume)                         \
  X(snd_pcm_avail_update)                   \
  X(snd_pcm_readi)                          \
  X(snd_pcm_poll_descriptors_count)         \
  X(snd_pcm_poll_descriptors)               \
  X(snd_pcm_poll_descriptors_revents)       \
  X(snd_pcm_hw_params_sizeof)               \
  X(snd_pcm_hw_params_any)                  \
  X(snd_pcm_hw_params_set_access)           \
  X(snd_pcm_hw_params_set_format)           \
  X(snd_pcm_hw_params_set_channels)         \
  X(snd_pcm_hw_params_set_rate_near)        \
  X(snd_pcm_hw_params_set_period_size_near) \
  X(snd_pcm_hw_params_set_buffer_size_near) \
  X(snd_pcm_hw_params)

SONDRIL_LIBRARY_TABLE(AlsaLib, SONDRIL_ALSA_FUNCTIONS);

void alsaComplaint(const char* file, int line, const char* function, int err, const char* fmt, ...);

// The table, or why there is none. Loaded once and kept to the end; its
// complaints go to the log from the start.
const base::Result<AlsaLib>& library() {
  static const base::Result<AlsaLib> loaded = [] {
    auto t = base::LoadLibraryTable<AlsaLib>("libasound.so.2", "ALSA");
    if (t) t->snd_lib_error_set_handler(alsaComplaint);
    return t;
  }();
  return loaded;
}

// The table, once a device has been opened with it: everything below runs
// on an open device or in the library's own complaints.
const AlsaLib& alsa() { return *library(); }

snd_pcm_format_t alsaFormat(Format::Sample s) {
  switch (s) {
    case Format::Sample::S8: return SND_PCM_FORMAT_S8;
    case Format::Sample::S16: return SND_PCM_FORMAT_S16_LE;
    case Format::Sample::S24: return SND_PCM_FORMAT_S24_LE;
    case Format::Sample::S32: return SND_PCM_FORMAT_S32_LE;
    case Format::Sample::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case Format::Sample::S24_3: return SND_PCM_FORMAT_S24_3LE;
  }
  return SND_PCM_FORMAT_S16_LE;
}

// ALSA's library prints its own complaints ("ALSA lib pcm.c:...") on stderr;
// they go to the log at debug instead: the errors that matter come back from
// the calls and are logged by whoever made them.
void alsaComplaint(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  base::log::Fields fields{{"message", text},
                           {"where", fmt::format("{}:{} {}", file ? file : "", line, function ? function : "")}};
  if (err != 0) fields.push_back({"error", alsa().snd_strerror(err)});
  base::log::Debug("alsa", std::move(fields));
}

class Alsa final : public Source {
 public:
  Alsa(std::string device, Format f) : device_(std::move(device)), format_(f) {}
  ~Alsa() override { Close(); }

  base::Status Open(Analyser& a) override {
    Close();
    if (const auto& lib = library(); !lib) return base::Fail(lib.error());
    int err = alsa().snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
      pcm_ = nullptr;
      return base::Fail(base::Errorf("open ALSA device {}: {}", device_, alsa().snd_strerror(err)));
    }
    Format got = format_;
    if (auto s = configure(got); !s) {
      Close();
      return s;
    }
    const int n = alsa().snd_pcm_poll_descriptors_count(pcm_);
    fds_.resize(size_t(std::max(n, 0)));
    if (n <= 0 || alsa().snd_pcm_poll_descriptors(pcm_, fds_.data(), unsigned(n)) != n) {
      Close();
      return base::Fail(base::Errorf("ALSA device {}: no poll descriptors", device_));
    }
    buf_.resize(kChunk * got.BytesPerFrame());
    a.Reset(got);
    if ((err = alsa().snd_pcm_start(pcm_)) < 0) {
      Close();
      return base::Fail(base::Errorf("start ALSA device {}: {}", device_, alsa().snd_strerror(err)));
    }
    return {};
  }

  void Close() override {
    if (pcm_ != nullptr) alsa().snd_pcm_close(pcm_);
    pcm_ = nullptr;
    fds_.clear();
  }

  bool IsOpen() const override { return pcm_ != nullptr; }
  std::span<const pollfd> Fds() const override { return fds_; }

  base::Result<ReadResult> Read(Analyser& a, Clock::time_point now, std::span<const pollfd> revents) override {
    ReadResult r;
    if (!IsOpen()) return r;
    if (revents.size() == fds_.size() && !revents.empty()) {
      // The plugin's descriptors may say something else than the sound's state.
      std::copy(revents.begin(), revents.end(), polled_.begin());
      unsigned short ev = 0;
      const int got = alsa().snd_pcm_poll_descriptors_revents(pcm_, polled_.data(), unsigned(polled_.size()), &ev);
      if (got == 0 && (ev & (POLLIN | POLLERR | POLLHUP)) == 0) return r;
    }
    const size_t frame = a.format().BytesPerFrame();
    // What is there now, and no more: a device that always has frames (the
    // null device) must not keep the loop here.
    snd_pcm_sframes_t avail = alsa().snd_pcm_avail_update(pcm_);
    for (int tries = 0; avail < 0 && tries < 2; ++tries) {
      if (avail == -EAGAIN) return r;
      // Overrun (the loop was late) or a suspend: what was lost is lost.
      int err = avail == -ESTRPIPE ? alsa().snd_pcm_resume(pcm_) : -1;
      if (err < 0) err = alsa().snd_pcm_prepare(pcm_);
      if (err >= 0) err = alsa().snd_pcm_start(pcm_);
      if (err < 0) return lost(err);
      avail = alsa().snd_pcm_avail_update(pcm_);
    }
    if (avail < 0) return lost(int(avail));
    size_t left = size_t(avail);
    while (left > 0) {
      const snd_pcm_sframes_t n = alsa().snd_pcm_readi(pcm_, buf_.data(), std::min<snd_pcm_uframes_t>(kChunk, left));
      if (n == -EAGAIN || n == 0) break;
      if (n < 0) {
        // Recovered on the next wake-up through avail.
        if (n == -EPIPE || n == -ESTRPIPE) break;
        return lost(int(n));
      }
      a.Push(std::span<const std::byte>(buf_.data(), size_t(n) * frame), now);
      r.frames += size_t(n);
      left -= std::min(left, size_t(n));
    }
    return r;
  }

 private:
  static constexpr snd_pcm_uframes_t kChunk = 1024;

  base::Result<ReadResult> lost(int err) {
    Close();
    return base::Fail(base::Errorf("read ALSA device {}: {}", device_, alsa().snd_strerror(err)));
  }

  base::Status configure(Format& got) {
    std::vector<std::byte> params(alsa().snd_pcm_hw_params_sizeof());
    auto* hw = reinterpret_cast<snd_pcm_hw_params_t*>(params.data());
    unsigned rate = got.rate;
    snd_pcm_uframes_t period = kChunk, buffer = kChunk * 8;
    int err = alsa().snd_pcm_hw_params_any(pcm_, hw);
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_format(pcm_, hw, alsaFormat(got.sample));
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_channels(pcm_, hw, got.channels);
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr);
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
    if (err >= 0) err = alsa().snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
    if (err >= 0) err = alsa().snd_pcm_hw_params(pcm_, hw);
    if (err < 0) return base::Fail(base::Errorf("set up ALSA device {}: {}", device_, alsa().snd_strerror(err)));
    got.rate = rate;
    polled_.resize(size_t(std::max(alsa().snd_pcm_poll_descriptors_count(pcm_), 0)));
    return {};
  }

  std::string device_;
  Format format_;
  snd_pcm_t* pcm_ = nullptr;
  std::vector<pollfd> fds_, polled_;
  std::vector<std::byte> buf_;
};

}  // namespace

SourcePtr NewAlsa(std::string device, Format f) { return std::make_unique<Alsa>(std::move(device), f); }

}  // namespace audio
