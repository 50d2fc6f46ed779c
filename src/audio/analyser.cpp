/*
 * Turns samples of the source's format into floats in -1..1 and keeps them per channel in one ring
 * whose length is a power of two. Push writes whole frames at head_; Latest, LatestMono and
 * MeanSquare read back the newest n frames, splitting the read where the ring wraps. Reset must
 * run before Push with each new format, since the ring's length and channel layout come from it.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "audio/audio.h"

namespace audio {

namespace {

// Loads a little-endian value of T from p (both targets are little-endian).
template <class T>
T load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Integers are divided by 2^(bits-1), so the most negative value reads exactly -1.0; for S16,
// -32768 gives -1.0 and 32767 gives about 0.99997.
float sample(const std::byte* p, Format::Sample s) {
  switch (s) {
    case Format::Sample::S8: return float(int8_t(p[0])) * (1.0f / 128.0f);
    case Format::Sample::S16: return float(load<int16_t>(p)) * (1.0f / 32768.0f);
    case Format::Sample::S24: {
      // 24 bits in the low bytes of a 32-bit word; the high byte repeats the sign.
      const int32_t v = int32_t(uint32_t(load<int32_t>(p)) << 8) >> 8;
      return float(v) * (1.0f / 8388608.0f);
    }
    case Format::Sample::S32: return float(load<int32_t>(p)) * (1.0f / 2147483648.0f);
    // The three bytes fill the top 24 bits of a word, and the arithmetic shift by 8 brings the
    // sign down: bytes 00 00 80 give -8388608, read as -1.0.
    case Format::Sample::S24_3: {
      const int32_t v =
          int32_t(uint32_t(uint8_t(p[0])) << 8 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 24) >> 8;
      return float(v) * (1.0f / 8388608.0f);
    }
    case Format::Sample::F32: return std::clamp(load<float>(p), -1.0f, 1.0f);
  }
  return 0;
}

}  // namespace

Analyser::Analyser(Format f) { Reset(f); }

// A tenth of a second of every rate, and never less than an FFT block.
size_t Analyser::HistoryFor(const Format& f) { return std::bit_ceil(std::max<size_t>(kMinHistory, f.rate / 10)); }

void Analyser::Reset(Format f) {
  format_ = f;
  size_ = HistoryFor(f);
  // head_ and frames_ restart so that nothing laid out in the old format is read in the new one.
  ring_.assign(size_ * f.channels, 0.0f);
  head_ = 0;
  frames_ = 0;
  last_ = {};
}

void Analyser::Push(std::span<const std::byte> bytes, Clock::time_point now) {
  const size_t frame = format_.BytesPerFrame();
  size_t n = bytes.size() / frame;
  // Trailing bytes short of a whole frame are dropped, and a push of less than a frame leaves
  // last_ alone, so Delivering does not count it.
  if (n == 0) return;
  const std::byte* p = bytes.data();
  // Only the latest size_ frames can be kept.
  if (n > size_) {
    p += (n - size_) * frame;
    // Skipped frames still count, so Frames() grows by every frame offered.
    frames_ += n - size_;
    n = size_;
  }
  const size_t width = frame / format_.channels;
  for (size_t i = 0; i < n; ++i) {
    for (unsigned c = 0; c < format_.channels; ++c) {
      ring_[c * size_ + head_] = sample(p, format_.sample);
      p += width;
    }
    head_ = (head_ + 1) & (size_ - 1);
  }
  frames_ += n;
  last_ = now;
}

// A `now` before the last push counts as not delivering.
bool Analyser::Delivering(Clock::time_point now) const { return frames_ > 0 && now >= last_ && now - last_ < kStale; }

void Analyser::Latest(unsigned ch, std::span<float> out) const {
  const size_t n = std::min(out.size(), size_);
  // A channel past the last one reads the last one.
  const float* r = ring_.data() + size_t(std::min(ch, format_.channels - 1)) * size_;
  // With size_ 8192, head_ 100 and n 4096, start is 4196: 3996 samples from there, then 100 from
  // the ring's start.
  const size_t start = (head_ + size_ - n) & (size_ - 1);
  const size_t first = std::min(n, size_ - start);
  std::copy_n(r + start, first, out.begin());
  std::copy_n(r, n - first, out.begin() + std::ptrdiff_t(first));
}

void Analyser::LatestMono(std::span<float> out) const {
  const size_t n = std::min(out.size(), size_);
  const size_t start = (head_ + size_ - n) & (size_ - 1);
  const float scale = 1.0f / float(format_.channels);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = (start + i) & (size_ - 1);
    float sum = 0;
    for (unsigned c = 0; c < format_.channels; ++c) sum += ring_[c * size_ + at];
    out[i] = sum * scale;
  }
}

float Analyser::MeanSquare(unsigned ch, size_t n, bool mono) const {
  n = std::min(n, size_);
  // An empty window returns 0 instead of dividing by zero.
  if (n == 0) return 0;
  const size_t start = (head_ + size_ - n) & (size_ - 1);
  const size_t first = std::min(n, size_ - start);
  float sum = 0;
  auto add = [&](size_t from, size_t count) {
    // Eight running sums side by side: the compiler keeps them in one vector
    // register, and no sum waits for the one before it.
    float acc[8] = {};
    size_t i = 0;
    if (!mono || format_.channels == 1) {
      const float* r = ring_.data() + size_t(mono ? 0 : std::min(ch, format_.channels - 1)) * size_ + from;
      for (; i + 8 <= count; i += 8) {
        for (size_t k = 0; k < 8; ++k) acc[k] += r[i + k] * r[i + k];
      }
      for (; i < count; ++i) sum += r[i] * r[i];
      for (float a : acc) sum += a;
      return;
    }
    if (format_.channels == 2) {
      const float* l = ring_.data() + from;
      const float* r = l + size_;
      for (; i + 8 <= count; i += 8) {
        for (size_t k = 0; k < 8; ++k) {
          const float m = (l[i + k] + r[i + k]) * 0.5f;
          acc[k] += m * m;
        }
      }
      for (; i < count; ++i) {
        const float m = (l[i] + r[i]) * 0.5f;
        sum += m * m;
      }
      for (float a : acc) sum += a;
      return;
    }
    // Three or more channels take this plain loop without the eight sums.
    const float scale = 1.0f / float(format_.channels);
    for (size_t i = from; i < from + count; ++i) {
      float m = 0;
      for (unsigned c = 0; c < format_.channels; ++c) m += ring_[c * size_ + i];
      m *= scale;
      sum += m * m;
    }
  };
  add(start, first);
  // The second call covers the part that wrapped; its count is 0 when nothing wrapped.
  add(0, n - first);
  return sum / float(n);
}

}  // namespace audio
