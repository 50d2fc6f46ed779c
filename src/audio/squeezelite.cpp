// squeezelite's visualiser export (squeezelite -v): the POSIX shared memory
// "/squeezelite-<MAC>" that its output thread fills with the last 8192
// frames it played, 16-bit stereo, under a process-shared read/write lock.
//
// The layout is squeezelite's struct vis_t (output_vis.c), built with the
// same C library and so the same pthread_rwlock_t and time_t as this
// program; the file's size must equal the struct's before it is trusted.
// Assumed from that source, as the export is documented nowhere else: the
// buffer holds buf_size (16384) samples, left and right in turn, the next
// one written at buf_index; `rate` is the current sample rate; `running`
// is false while squeezelite is silent or stopped; `updated` is time() at
// the last write.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "audio/source.h"
#include "audio/squeezelite.h"
#include "base/text.h"

namespace audio {

base::Status CheckSqueezelite(const std::string& path) {
  if (path.empty() || path[0] == '/') return {};
  // A MAC address: six pairs of hex digits joined by colons.
  bool mac = path.size() == 17;
  for (size_t i = 0; mac && i < path.size(); ++i) {
    mac = i % 3 == 2 ? path[i] == ':' : std::isxdigit(static_cast<unsigned char>(path[i])) != 0;
  }
  if (!mac) {
    return base::Fail(base::Errorf(
        "invalid path {}: want squeezelite's MAC address (as its -m, such as 00:11:22:33:44:55) or the absolute "
        "name of its shared memory",
        base::Quote(path)));
  }
  return {};
}

namespace {

// squeezelite gives up on the lock after a millisecond and skips a block,
// so a write older than this means it has gone (a killed squeezelite
// leaves `running` set).
constexpr std::chrono::seconds kGone{3};

// The shared memory's file for `path`.
std::string fileOf(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string mac = path;
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::string(SqueezeliteDir) + "/squeezelite-" + mac;
}

// The newest /dev/shm/squeezelite-* when no path is given.
std::string newest() {
  std::string best;
  std::filesystem::file_time_type when{};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(SqueezeliteDir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("squeezelite-", 0) != 0) continue;
    const auto t = e.last_write_time(ec);
    if (!ec && (best.empty() || t > when)) best = e.path().string(), when = t;
  }
  return best;
}

class Squeezelite final : public Source {
 public:
  explicit Squeezelite(std::string path) : path_(std::move(path)) {}
  ~Squeezelite() override { Close(); }

  base::Status Open(Analyser& a) override {
    Close();
    file_ = fileOf(path_);
    if (file_.empty()) file_ = newest();
    if (file_.empty())
      return base::Fail(base::Errorf("no squeezelite-* in {} (is squeezelite run with -v?)", SqueezeliteDir));
    // Read and write: taking the lock shared writes to it.
    const int fd = ::open(file_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::MakePathError("open", file_, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(sizeof(SqueezeliteVis))) {
      ::close(fd);
      return base::Fail(base::Errorf("{} is not squeezelite's visualiser export: {} bytes, want {}", file_, st.st_size,
                                     sizeof(SqueezeliteVis)));
    }
    void* map = ::mmap(nullptr, sizeof(SqueezeliteVis), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int err = errno;
    ::close(fd);
    if (map == MAP_FAILED) return base::Fail(base::MakePathError("mmap", file_, err));
    vis_ = static_cast<SqueezeliteVis*>(map);
    synced_ = false;
    a.Reset(Format{44100, Format::Sample::S16, 2});
    return {};
  }

  void Close() override {
    if (vis_ != nullptr) ::munmap(vis_, sizeof(SqueezeliteVis));
    vis_ = nullptr;
  }

  bool IsOpen() const override { return vis_ != nullptr; }
  std::span<const pollfd> Fds() const override { return {}; }
  bool Polled() const override { return true; }
  bool Leads() const override { return true; }

  base::Result<ReadResult> Read(Analyser& a, Clock::time_point now, std::span<const pollfd>) override {
    ReadResult r;
    if (!IsOpen()) return r;
    // Never waits: squeezelite holds the lock for a copy; busy, the next poll.
    if (::pthread_rwlock_tryrdlock(&vis_->rwlock) != 0) return r;
    const uint32_t size = vis_->buf_size, index = vis_->buf_index, rate = vis_->rate;
    const bool running = vis_->running;
    const time_t updated = vis_->updated;
    uint32_t n = 0;
    const bool sane =
        size == SqueezeliteVis::kSamples && index < size && index % 2 == 0 && rate >= 8000 && rate <= 768000;
    if (sane) {
      const bool live = running && std::time(nullptr) - updated < kGone.count();
      // Samples since the last look, in whole frames; at most the buffer's
      // half (more were overwritten, or it went round unseen).
      n = !synced_ || !live ? 0 : (index + size - last_) % size;
      n = std::min(n, size / 2);
      const uint32_t from = (index + size - n) % size, first = std::min(n, size - from);
      std::memcpy(buf_.data(), vis_->buffer + from, first * sizeof(int16_t));
      std::memcpy(buf_.data() + first, vis_->buffer, (n - first) * sizeof(int16_t));
    }
    ::pthread_rwlock_unlock(&vis_->rwlock);
    if (!sane) {
      Close();
      return base::Fail(
          base::Errorf("{}: a garbled export (buffer {} samples, index {}, rate {})", file_, size, index, rate));
    }
    last_ = index;
    synced_ = true;
    if (rate != a.format().rate) a.Reset(Format{rate, Format::Sample::S16, 2});
    if (n > 0) a.Push(std::as_bytes(std::span(buf_.data(), n)), now);
    r.frames = n / 2;
    return r;
  }

 private:
  std::string path_, file_;
  SqueezeliteVis* vis_ = nullptr;
  bool synced_ = false;
  uint32_t last_ = 0;
  std::array<int16_t, SqueezeliteVis::kSamples> buf_{};
};

}  // namespace

SourcePtr NewSqueezelite(std::string path) { return std::make_unique<Squeezelite>(std::move(path)); }

}  // namespace audio
