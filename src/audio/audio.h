// The sound the visuals show: its format, the `audio` block's settings, and
// the analyser that keeps the latest frames a source delivered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"

namespace audio {

using Clock = std::chrono::steady_clock;

// A PCM format as MPD writes it: rate:bits:channels, bits one of 8, 16, 24
// (in a 32-bit word, as MPD's "24"), 32 or f (32-bit float); the sound tap
// also carries 24 bits in three bytes (S24_3). Little-endian.
struct Format {
  enum class Sample { S8, S16, S24, S32, F32, S24_3 };
  unsigned rate = 44100;
  Sample sample = Sample::S16;
  unsigned channels = 2;
  size_t BytesPerFrame() const;
  bool operator==(const Format&) const = default;
};

// Reads "rate:bits:channels", such as "44100:16:2".
base::Result<Format> ParseFormat(const std::string& text);

struct Settings {
  enum class Type { Fifo, Alsa, Tap, Squeezelite };
  Type type = Type::Fifo;
  // The FIFO's file name, the ALSA capture device, the tap's ring, or
  // squeezelite's shared memory (empty: the one there is).
  std::string path;
  Format format;  // `host`: the FIFO's format, the format asked of the device
};

// The ring the sound tap writes unless told otherwise.
inline constexpr const char* kDefaultTap = "/dev/shm/sondril-tap";

// Checks a squeezelite `path`: empty, a player's MAC address
// ("00:11:22:33:44:55"), or the absolute name of its shared memory.
base::Status CheckSqueezelite(const std::string& path);

// Checks the `audio` block. Errors name the attribute ("audio type \"x\" is
// not available", "missing path", "invalid host ...").
base::Result<Settings> Parse(const config::Audio& cfg);

// Keeps the latest frames of the sound per channel, as floats in -1..1.
// A source delivers into it; the spectrum and the meters read from it.
class Analyser {
 public:
  // Frames kept: at least one FFT block and the meters' window.
  static constexpr size_t kMinHistory = 4096;
  // Delivery older than this counts as the sound having stopped.
  static constexpr std::chrono::milliseconds kStale{250};

  explicit Analyser(Format f = {});

  // The frames kept of format f: a tenth of a second, at least kMinHistory.
  static size_t HistoryFor(const Format& f);

  // Starts over with a new format (allocates; the source calls it on open).
  void Reset(Format f);
  const Format& format() const { return format_; }

  // Takes whole frames of interleaved samples in format(); `bytes` must hold
  // a whole number of frames. Only the latest History() frames are kept.
  // Allocates nothing.
  void Push(std::span<const std::byte> bytes, Clock::time_point now);

  // Frames received since the last Reset; changes whenever Push took any.
  uint64_t Frames() const { return frames_; }
  // Whether frames came within kStale before `now`.
  bool Delivering(Clock::time_point now) const;

  size_t History() const { return size_; }
  // The latest n (<= History()) samples of channel ch, oldest first, into out.
  void Latest(unsigned ch, std::span<float> out) const;
  // The same mixed down to mono (the mean of the channels).
  void LatestMono(std::span<float> out) const;
  // The mean square of the latest n (<= History()) samples of channel ch,
  // or of the mono mix when `mono`.
  float MeanSquare(unsigned ch, size_t n, bool mono) const;

 private:
  Format format_;
  size_t size_ = 0;          // a power of two
  std::vector<float> ring_;  // channel c at [c * size_, (c + 1) * size_)
  size_t head_ = 0;          // where the next frame goes
  uint64_t frames_ = 0;
  Clock::time_point last_{};  // the last Push that took frames
};

}  // namespace audio
