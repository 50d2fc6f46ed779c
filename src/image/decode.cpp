/*
 * Decodes a picture from memory or a file descriptor, chosen by its leading bytes. Source serves
 * bytes from a small put-back buffer first, then from memory or by read(2), and keeps the first
 * read error. decode reads up to 8 header bytes and puts them back with Unread, so the chosen
 * format decoder sees the stream from its start. A failed read takes precedence over the decoder's
 * own error, and running out of memory becomes an error result.
 */
#include "image/decode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "image/decode_internal.h"

namespace image {

namespace detail {

size_t Source::Read(uint8_t* buf, size_t n) noexcept {
  if (n == 0) return 0;
  // Bytes put back by Unread are served before the underlying data, and a single call never mixes
  // the two.
  if (headPos_ < headLen_) {
    size_t k = std::min(n, headLen_ - headPos_);
    std::memcpy(buf, head_ + headPos_, k);
    headPos_ += k;
    return k;
  }
  if (fd_ < 0) {
    size_t k = std::min(n, memLen_ - memPos_);
    if (k != 0) std::memcpy(buf, mem_ + memPos_, k);
    memPos_ += k;
    return k;
  }
  // After a failed read, later calls return 0 without retrying, so Errno keeps the first failure.
  if (errno_ != 0) return 0;
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return size_t(k);
    // A read interrupted by a signal is retried; any other error is recorded and reported as end
    // of data.
    if (errno != EINTR) {
      errno_ = errno;
      return 0;
    }
  }
}

size_t Source::ReadFull(uint8_t* buf, size_t n) noexcept {
  size_t got = 0;
  while (got < n) {
    size_t k = Read(buf + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

void Source::Unread(const uint8_t* buf, size_t n) noexcept {
  n = std::min(n, sizeof head_);
  std::memcpy(head_, buf, n);
  headLen_ = n;
  headPos_ = 0;
}

size_t PictureBytes(int64_t w, int64_t h, size_t perPixel) {
  if (w <= 0 || h <= 0) return 0;
  // Both sides come from 32-bit fields, so their product fits in 64 bits.
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  // A size that cannot be addressed becomes SIZE_MAX instead of wrapping; 3 x 2 pixels at 4 bytes
  // gives 24.
  if (pixels > SIZE_MAX / perPixel) return SIZE_MAX;
  return size_t(pixels) * perPixel;
}

base::Error TooLarge(std::string_view format, int64_t width, int64_t height, size_t maxBytes) {
  return base::Errorf("{}: picture of {} x {} pixels needs more than {} bytes to decode", format, width, height,
                      maxBytes);
}

}  // namespace detail

namespace {

bool hasPrefix(const uint8_t* head, size_t n, std::string_view magic) {
  return n >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

base::Result<Decoded> decode(detail::Source& src, const Limits& limits) {
  uint8_t head[8];
  size_t n = src.ReadFull(head, sizeof head);
  if (src.Errno() != 0) return base::Fail(base::MakeSyscallError("read", src.Errno()));
  // Putting the header back lets each decoder read and check its own signature.
  src.Unread(head, n);
  base::Result<Decoded> result = base::Fail(base::New("image: unknown format"));
  try {
    using namespace std::string_view_literals;
    if (hasPrefix(head, n, "\x89PNG\r\n\x1a\n"sv)) {
      result = detail::DecodePNG(src, limits);
    } else if (hasPrefix(head, n, "\xff\xd8"sv)) {
      result = detail::DecodeJPEG(src, limits);
    } else if (hasPrefix(head, n, "GIF87a"sv) || hasPrefix(head, n, "GIF89a"sv)) {
      result = detail::DecodeGIF(src, limits);
    } else {
      return result;
    }
  } catch (const std::bad_alloc&) {
    result = base::Fail(base::New("image: out of memory"));
  }
  // A decoder that failed because a read failed reports the read error instead of its own message.
  if (!result && src.Errno() != 0) return base::Fail(base::MakeSyscallError("read", src.Errno()));
  return result;
}

}  // namespace

base::Result<Decoded> Decode(std::span<const uint8_t> data, const Limits& limits) {
  detail::Source src(data);
  return decode(src, limits);
}

base::Result<Decoded> Decode(int fd, const Limits& limits) {
  detail::Source src(fd);
  return decode(src, limits);
}

}  // namespace image
