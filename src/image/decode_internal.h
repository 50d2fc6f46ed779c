// Shared by the format decoders.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "image/decode.h"

namespace image::detail {

// A byte stream from memory or a file descriptor. Read and ReadFull are safe
// to call from the C libraries' callbacks: they never throw and need no
// cleanup, so a longjmp over them is harmless.
class Source {
 public:
  explicit Source(std::span<const uint8_t> mem) : mem_(mem.data()), memLen_(mem.size()) {}
  explicit Source(int fd) : fd_(fd) {}

  // Up to n bytes; 0 at the end of the data or on a read error (see Errno).
  size_t Read(uint8_t* buf, size_t n) noexcept;
  // Exactly n bytes unless the data ends or a read fails first.
  size_t ReadFull(uint8_t* buf, size_t n) noexcept;
  // Puts bytes back in front of the stream; used once, for the sniffed header.
  void Unread(const uint8_t* buf, size_t n) noexcept;
  // The errno of the failed read, or 0.
  int Errno() const noexcept { return errno_; }

 private:
  const uint8_t* mem_ = nullptr;
  size_t memLen_ = 0;
  size_t memPos_ = 0;
  int fd_ = -1;
  int errno_ = 0;
  uint8_t head_[16] = {};
  size_t headLen_ = 0;
  size_t headPos_ = 0;
};

// The memory one decode has taken, against its limit. Safe to use from the C
// libraries' allocation callbacks.
class Budget {
 public:
  explicit Budget(size_t limit) : limit_(limit) {}
  // Takes n bytes if they fit in what is left; otherwise takes nothing,
  // remembers that the limit was hit and returns false.
  bool Take(size_t n) noexcept {
    if (n > limit_ - used_) {
      exceeded_ = true;
      return false;
    }
    used_ += n;
    return true;
  }
  void Give(size_t n) noexcept { used_ -= std::min(n, used_); }
  size_t Left() const noexcept { return limit_ - used_; }
  bool Exceeded() const noexcept { return exceeded_; }

 private:
  size_t limit_;
  size_t used_ = 0;
  bool exceeded_ = false;
};

// The bytes of a w x h picture of `perPixel` bytes a pixel, or SIZE_MAX when
// that is not addressable.
size_t PictureBytes(int64_t w, int64_t h, size_t perPixel);

// The error for a picture that needs more than the limit.
base::Error TooLarge(std::string_view format, int64_t width, int64_t height, size_t maxBytes);

base::Result<Decoded> DecodePNG(Source& src, const Limits& limits);
base::Result<Decoded> DecodeJPEG(Source& src, const Limits& limits);
base::Result<Decoded> DecodeGIF(Source& src, const Limits& limits);

// The most libpng may allocate at once: far above the row buffers of any
// picture the decoder accepts, far below what a forged chunk length claims.
inline constexpr size_t kMaxPNGAllocation = size_t(16) << 20;
// The largest single allocation libpng has asked for so far in this process.
extern std::atomic<size_t> pngLargestRequest;

}  // namespace image::detail
