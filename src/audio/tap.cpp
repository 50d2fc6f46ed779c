// The sound tap's ring (alsa/ring.h), which the ALSA plug-in in front of the
// player's output writes. Read-only and lock-free: each read copies the new
// frames between two looks at the ring's sequence counter and throws the
// copy away when a writer was at work meanwhile.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "alsa/ring.h"
#include "audio/source.h"

namespace audio {

namespace {

// A ring's data area is taken up to this size: a garbled header cannot make
// the reader map or copy without bound.
constexpr uint32_t kMaxDataBytes = 64u << 20;

// Format of the ring's stamp; nullopt for one the reader cannot take.
std::optional<Format> formatOf(tap::Sample s, uint32_t rate, uint32_t channels) {
  Format f;
  switch (s) {
    case tap::Sample::S16: f.sample = Format::Sample::S16; break;
    case tap::Sample::S24: f.sample = Format::Sample::S24; break;
    case tap::Sample::S24_3: f.sample = Format::Sample::S24_3; break;
    case tap::Sample::S32: f.sample = Format::Sample::S32; break;
    case tap::Sample::F32: f.sample = Format::Sample::F32; break;
    default: return std::nullopt;
  }
  if (rate < 8000 || rate > 768000 || channels < 1 || channels > 8) return std::nullopt;
  f.rate = rate;
  f.channels = channels;
  return f;
}

class Tap final : public Source {
 public:
  explicit Tap(std::string path) : path_(std::move(path)) {}
  ~Tap() override { Close(); }

  base::Status Open(Analyser& a) override {
    Close();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::MakePathError("open", path_, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return base::Fail(base::Errorf("{} is not a regular file", path_));
    }
    char head[24] = {};
    if (st.st_size < off_t(sizeof head) || ::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) {
      ::close(fd);
      return base::Fail(base::Errorf("{} is not a sound tap ring: too short", path_));
    }
    uint32_t version = 0, headerBytes = 0, dataBytes = 0;
    std::memcpy(&version, head + 8, 4);
    std::memcpy(&headerBytes, head + 12, 4);
    std::memcpy(&dataBytes, head + 16, 4);
    auto bad = [&](std::string why) {
      ::close(fd);
      return base::Fail(base::Errorf("{} is not a sound tap ring: {}", path_, why));
    };
    if (std::memcmp(head, tap::kMagic, sizeof tap::kMagic) != 0) return bad("no ring's mark at its start");
    if (version != tap::kVersion) {
      ::close(fd);
      return base::Fail(
          base::Errorf("{}: ring of version {}, this program reads version {}", path_, version, tap::kVersion));
    }
    if (headerBytes < sizeof(tap::Header) || headerBytes % 8 != 0 || headerBytes > 65536 || dataBytes == 0 ||
        dataBytes > kMaxDataBytes) {
      return bad(fmt::format("a garbled header (header {} bytes, data {} bytes)", headerBytes, dataBytes));
    }
    if (st.st_size < off_t(headerBytes) + off_t(dataBytes)) {
      return bad(fmt::format("{} bytes, its header says {}", st.st_size, uint64_t(headerBytes) + dataBytes));
    }
    const size_t length = size_t(headerBytes) + dataBytes;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::MakePathError("mmap", path_, err));
    }
    fd_ = fd;
    map_ = map;
    length_ = length;
    headerBytes_ = headerBytes;
    dataBytes_ = dataBytes;
    synced_ = false;
    a.Reset(a.format());
    return {};
  }

  void Close() override {
    if (map_ != nullptr) ::munmap(map_, length_);
    if (fd_ >= 0) ::close(fd_);
    map_ = nullptr;
    fd_ = -1;
  }

  bool IsOpen() const override { return map_ != nullptr; }
  std::span<const pollfd> Fds() const override { return {}; }
  bool Polled() const override { return true; }
  bool Leads() const override { return true; }

  base::Result<ReadResult> Read(Analyser& a, Clock::time_point now, std::span<const pollfd>) override {
    ReadResult r;
    if (!IsOpen()) return r;
    // A ring cut short under the mapping would fault on reading: looked at
    // first. One made anew at the path (the old one removed) is the one the
    // players write now.
    struct stat st {
    }, named{};
    if (::fstat(fd_, &st) != 0 || st.st_size < off_t(length_)) return lost("the file was cut short");
    if (::stat(path_.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
      return lost("the ring was removed or replaced");
    }
    const auto* h = static_cast<const tap::Header*>(map_);
    const auto* data = static_cast<const std::byte*>(map_) + headerBytes_;
    // A writer holds the ring for microseconds: a few looks, then the next poll.
    for (int tries = 0; tries < 4; ++tries) {
      const uint32_t seq = h->sequence.load(std::memory_order_acquire);
      if (seq & 1u) continue;
      const uint32_t epoch = h->epoch.load(std::memory_order_relaxed);
      const auto sample = tap::Sample(h->sample.load(std::memory_order_relaxed));
      const uint32_t rate = h->rate.load(std::memory_order_relaxed);
      const uint32_t channels = h->channels.load(std::memory_order_relaxed);
      const uint32_t frameBytes = h->frameBytes.load(std::memory_order_relaxed);
      const uint32_t capacity = h->capacity.load(std::memory_order_relaxed);
      const uint32_t frames = h->frames.load(std::memory_order_relaxed);
      if (sample == tap::Sample::None) {
        if (h->sequence.load(std::memory_order_acquire) != seq) continue;
        return r;  // nothing played through it yet
      }
      const auto f = formatOf(sample, rate, channels);
      const bool sane = f && frameBytes == f->BytesPerFrame() && std::has_single_bit(capacity) &&
                        uint64_t(capacity) * frameBytes <= dataBytes_;
      if (!sane) {
        if (h->sequence.load(std::memory_order_acquire) != seq) continue;
        return lost(fmt::format("a garbled format (sample {}, rate {}, channels {}, {} bytes a frame, {} frames)",
                                uint32_t(sample), rate, channels, frameBytes, capacity));
      }
      const bool fresh = !synced_ || epoch != epoch_ || *f != a.format();
      // New frames since the last read; a new epoch's are all new, and the
      // first read after opening only takes the place (what the ring held
      // before is old sound).
      uint32_t n = fresh ? (synced_ ? frames : 0) : frames - last_;
      // Late by more than the ring holds: what is still there.
      n = std::min({n, capacity, uint32_t(Analyser::HistoryFor(*f))});
      buf_.resize(size_t(n) * frameBytes);
      uint32_t from = frames - n;
      size_t out = 0;
      for (uint32_t left = n; left > 0;) {
        const uint32_t slot = from & (capacity - 1);
        const uint32_t run = std::min(left, capacity - slot);
        std::memcpy(buf_.data() + out, data + size_t(slot) * frameBytes, size_t(run) * frameBytes);
        out += size_t(run) * frameBytes;
        from += run;
        left -= run;
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (h->sequence.load(std::memory_order_relaxed) != seq) continue;  // torn: looked at again
      if (fresh && *f != a.format()) a.Reset(*f);
      epoch_ = epoch;
      last_ = frames;
      synced_ = true;
      if (n > 0) a.Push(buf_, now);
      r.frames = n;
      return r;
    }
    return r;
  }

 private:
  base::Result<ReadResult> lost(const std::string& why) {
    Close();
    return base::Fail(base::Errorf("{}: {}", path_, why));
  }

  std::string path_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t length_ = 0;
  uint32_t headerBytes_ = 0, dataBytes_ = 0;
  bool synced_ = false;  // epoch_ and last_ say where the reading stands
  uint32_t epoch_ = 0, last_ = 0;
  std::vector<std::byte> buf_;  // one read's frames; at most a history's worth
};

}  // namespace

SourcePtr NewTap(std::string path) { return std::make_unique<Tap>(std::move(path)); }

}  // namespace audio
