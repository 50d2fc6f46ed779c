// MPD's FIFO output: raw PCM in a named pipe. MPD writes without blocking and
// empties the pipe itself when it fills, so reading slowly loses sound but
// never stalls the player; reading here drains the pipe every time anyway.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "audio/source.h"

namespace audio {

namespace {

class Fifo final : public Source {
 public:
  Fifo(std::string path, Format f) : path_(std::move(path)), format_(f) {}
  ~Fifo() override { Close(); }

  base::Status Open(Analyser& a) override {
    Close();
    if (auto s = openFd(); !s) return s;
    a.Reset(format_);
    return {};
  }

  void Close() override {
    if (fd_[0].fd >= 0) ::close(fd_[0].fd);
    fd_[0].fd = -1;
    pending_ = 0;
  }

  bool IsOpen() const override { return fd_[0].fd >= 0; }

  std::span<const pollfd> Fds() const override {
    return IsOpen() ? std::span<const pollfd>(fd_) : std::span<const pollfd>();
  }

  base::Result<ReadResult> Read(Analyser& a, Clock::time_point now, std::span<const pollfd>) override {
    ReadResult r;
    if (!IsOpen()) return r;
    const size_t frame = format_.BytesPerFrame();
    // Everything there, but at most a few pipes' worth: a writer faster than
    // the sound (cat of a file) must not keep the loop here; the rest wakes
    // the loop again at once.
    for (int reads = 0; reads < kMaxReads; ++reads) {
      const ssize_t n = ::read(fd_[0].fd, buf_.data() + pending_, buf_.size() - pending_);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        const int err = errno;
        Close();
        return base::Fail(base::MakePathError("read", path_, err));
      }
      if (n == 0) {
        // The writer went away (MPD paused or stopped). A pipe without a
        // writer reads as hung up until one comes back, which would wake
        // the loop for ever: open it anew, which waits quietly.
        Close();
        if (auto s = openFd(); !s) return base::Fail(s.error());
        r.fdsChanged = true;
        break;
      }
      const size_t have = pending_ + size_t(n);
      const size_t whole = have / frame * frame;
      a.Push(std::span<const std::byte>(buf_.data(), whole), now);
      r.frames += whole / frame;
      // A partial frame waits for its other bytes.
      pending_ = have - whole;
      std::memmove(buf_.data(), buf_.data() + whole, pending_);
    }
    return r;
  }

 private:
  base::Status openFd() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::MakePathError("open", path_, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      ::close(fd);
      return base::Fail(base::Errorf("{} is not a FIFO", path_));
    }
    fd_[0] = pollfd{fd, POLLIN, 0};
    pending_ = 0;
    return {};
  }

  static constexpr int kMaxReads = 16;

  std::string path_;
  Format format_;
  std::array<pollfd, 1> fd_{{{-1, POLLIN, 0}}};
  // A pipe's default capacity: one read empties a full pipe.
  std::array<std::byte, 65536> buf_{};
  size_t pending_ = 0;
};

}  // namespace

SourcePtr NewFifo(std::string path, Format f) { return std::make_unique<Fifo>(std::move(path), f); }

SourcePtr NewSource(const Settings& s) {
  if (s.type == Settings::Type::Alsa) return NewAlsa(s.path, s.format);
  if (s.type == Settings::Type::Tap) return NewTap(s.path);
  if (s.type == Settings::Type::Squeezelite) return NewSqueezelite(s.path);
  return NewFifo(s.path, s.format);
}

}  // namespace audio
