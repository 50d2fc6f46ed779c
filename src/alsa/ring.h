// The sound tap's ring: a file in shared memory (by default
// /dev/shm/sondril-tap) that the ALSA plug-in writes the played samples into,
// overwriting in a circle, and that Sondril reads. Nothing here blocks: the
// writer claims the ring with one compare-and-swap and gives up the copy when
// another writer holds it; a reader never writes and tells a torn read by
// the sequence counter.
//
// Layout, every field little-endian at a fixed offset, the same on 32- and
// 64-bit machines:
//
//   offset  size  field
//   0       8     magic "SNDRTAP\0"
//   8       4     version (1)
//   12      4     header bytes: where the samples start (4096)
//   16      4     data bytes: the samples' area (2 MiB)
//   20      4     sequence: odd while a writer changes the ring, even between
//   24      4     epoch: counts the format changes
//   28      4     sample format (Sample below; 0: nothing written yet)
//   32      4     rate in Hz
//   36      4     channels
//   40      4     bytes per frame
//   44      4     capacity in frames (a power of two; frames * bytes <= data bytes)
//   48      4     frames written since the epoch began, wrapping at 2^32
//   52..4095      zero
//
// Frame k of the epoch (counted from 0) lies at header bytes + (k mod
// capacity) * bytes per frame. A reader copies what it wants between two
// reads of an even, unchanged sequence; anything else is a torn read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tap {

inline constexpr char kMagic[8] = {'S', 'N', 'D', 'R', 'T', 'A', 'P', '\0'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHeaderBytes = 4096;
inline constexpr uint32_t kDataBytes = 2u << 20;
inline constexpr size_t kFileBytes = size_t(kHeaderBytes) + kDataBytes;
inline constexpr const char* kDefaultPath = "/dev/shm/sondril-tap";

// The sample formats the ring carries, all little-endian.
enum class Sample : uint32_t {
  None = 0,
  S16 = 1,    // signed 16-bit
  S24 = 2,    // signed 24-bit in the low bytes of a 32-bit word
  S24_3 = 3,  // signed 24-bit in three bytes
  S32 = 4,    // signed 32-bit
  F32 = 5,    // 32-bit float, -1..1
};

inline constexpr uint32_t SampleBytes(Sample s) {
  switch (s) {
    case Sample::S16: return 2;
    case Sample::S24_3: return 3;
    case Sample::S24:
    case Sample::S32:
    case Sample::F32: return 4;
    case Sample::None: break;
  }
  return 0;
}

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t headerBytes;
  uint32_t dataBytes;
  std::atomic<uint32_t> sequence;
  std::atomic<uint32_t> epoch;
  std::atomic<uint32_t> sample;
  std::atomic<uint32_t> rate;
  std::atomic<uint32_t> channels;
  std::atomic<uint32_t> frameBytes;
  std::atomic<uint32_t> capacity;
  std::atomic<uint32_t> frames;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ring is shared between processes");
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(offsetof(Header, version) == 8);
static_assert(offsetof(Header, sequence) == 20);
static_assert(offsetof(Header, sample) == 28);
static_assert(offsetof(Header, frames) == 48);
static_assert(sizeof(Header) == 52);

// The largest power of two of frames of `frameBytes` that fits the data area.
inline constexpr uint32_t CapacityFor(uint32_t frameBytes) {
  if (frameBytes == 0) return 0;
  uint32_t cap = 1;
  while (uint64_t(cap) * 2 * frameBytes <= kDataBytes) cap *= 2;
  return cap;
}

// A format that the ring can say.
struct Format {
  Sample sample = Sample::None;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t FrameBytes() const { return SampleBytes(sample) * channels; }
  bool operator==(const Format&) const = default;
};

// The writer's side, as the plug-in uses it. `h` is the mapped file of at
// least kFileBytes. The writer trusts nothing it reads from the ring for
// where it writes: offsets come from its own format and kDataBytes.
class Writer {
 public:
  // Stamps the constant part of the header (the same bytes whoever writes
  // them, so two writers starting at once agree).
  static void Stamp(Header* h) {
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    h->version = kVersion;
    h->headerBytes = kHeaderBytes;
    h->dataBytes = kDataBytes;
  }

  // Appends `frames` whole frames of interleaved samples in format `f` (a
  // format with FrameBytes() > 0). Gives up without waiting when another
  // writer holds the ring; takes a ring over whose writer died holding it
  // (the same odd sequence seen at two calls). Returns false when skipped.
  bool Write(Header* h, const Format& f, const std::byte* data, uint32_t frames) {
    uint32_t seq = h->sequence.load(std::memory_order_relaxed);
    if (seq & 1u) {
      // Held: by a writer now (for microseconds), or by one that died.
      if (seq != staleSeen_) {
        staleSeen_ = seq;
        return false;
      }
    }
    const uint32_t mine = (seq & 1u) ? seq + 2 : seq + 1;
    if (!h->sequence.compare_exchange_strong(seq, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    staleSeen_ = 1;  // odd values only ever matter; 1 is taken as "none"
    std::atomic_thread_fence(std::memory_order_release);
    const uint32_t bytes = f.FrameBytes();
    const uint32_t cap = CapacityFor(bytes);
    uint32_t at = h->frames.load(std::memory_order_relaxed);
    if (h->sample.load(std::memory_order_relaxed) != uint32_t(f.sample) ||
        h->rate.load(std::memory_order_relaxed) != f.rate ||
        h->channels.load(std::memory_order_relaxed) != f.channels ||
        h->frameBytes.load(std::memory_order_relaxed) != bytes || h->capacity.load(std::memory_order_relaxed) != cap) {
      // A new format (or a header someone else scribbled on): a new epoch.
      h->sample.store(uint32_t(f.sample), std::memory_order_relaxed);
      h->rate.store(f.rate, std::memory_order_relaxed);
      h->channels.store(f.channels, std::memory_order_relaxed);
      h->frameBytes.store(bytes, std::memory_order_relaxed);
      h->capacity.store(cap, std::memory_order_relaxed);
      h->epoch.store(h->epoch.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      at = 0;
    }
    std::byte* base = reinterpret_cast<std::byte*>(h) + kHeaderBytes;
    // Only the latest capacity frames can be kept.
    if (frames > cap) {
      data += size_t(frames - cap) * bytes;
      at += frames - cap;
      frames = cap;
    }
    uint32_t left = frames;
    while (left > 0) {
      const uint32_t slot = at & (cap - 1);
      const uint32_t run = left < cap - slot ? left : cap - slot;
      std::memcpy(base + size_t(slot) * bytes, data, size_t(run) * bytes);
      data += size_t(run) * bytes;
      at += run;
      left -= run;
    }
    h->frames.store(at, std::memory_order_relaxed);
    // Only the holder releases: a writer that was taken over finds the
    // sequence moved on and leaves it.
    uint32_t held = mine;
    h->sequence.compare_exchange_strong(held, mine + 1, std::memory_order_release, std::memory_order_relaxed);
    return true;
  }

 private:
  uint32_t staleSeen_ = 1;
};

}  // namespace tap
