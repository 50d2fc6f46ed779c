// Shared by the format decoders.
#pragma once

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

base::Result<Decoded> DecodePNG(Source& src);
base::Result<Decoded> DecodeJPEG(Source& src);
base::Result<Decoded> DecodeGIF(Source& src);

// The most libpng may allocate at once: far above the row buffers of any
// picture the decoder accepts, far below what a forged chunk length claims.
inline constexpr size_t kMaxPNGAllocation = size_t(16) << 20;
// The largest single allocation libpng has asked for so far in this process.
extern std::atomic<size_t> pngLargestRequest;

// The error for a picture above MaxPixels.
base::Error TooLarge(std::string_view format, int64_t width, int64_t height);

}  // namespace image::detail
