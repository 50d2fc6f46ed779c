// What the visuals show of the sound: the spectrum in logarithmic bands and
// the level meter, each with its own ballistics over the analyser's frames.
#pragma once

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "audio/audio.h"
#include "base/error.h"

namespace audio {

// A peak mark over a value v at `now`: it follows v up, stays `hold` after
// its last rise, then sinks by `fall` an update, never below v.
inline void HoldPeak(float v, float& peak, Clock::time_point& at, Clock::time_point now, Clock::duration hold,
                     float fall) {
  if (v >= peak) {
    peak = v;
    at = now;
  } else if (now - at > hold) {
    peak = std::max(v, peak - fall);
  }
}

// The band of a tone of frequency f among `bars` bands spaced
// logarithmically from low to high: band i holds [low r^i, low r^(i+1)),
// r = (high / low)^(1 / bars). -1 outside low..high.
int BandOf(double f, double low, double high, int bars);

// Whether a Spectrum can be made: the FFT library loads (it is loaded at the
// first need); else why not. Making one where it does not is a panic.
base::Status SpectrumAvailable();

// The spectrum: an FFT of the latest kBlock frames mixed to mono and
// Hann-windowed, each band the loudest of its bins in dBFS (a full-scale sine
// reads 0 dB), shown over kFloorDb..0 as a height 0..1. A bar jumps up at once
// and sinks a full height in `falloff`; its peak holds kPeakHold and then
// sinks as fast.
class Spectrum {
 public:
  static constexpr int kBlock = 4096;  // 93 ms at 44.1 kHz, 10.8 Hz a bin
  static constexpr float kFloorDb = -70.0f;
  static constexpr std::chrono::milliseconds kPeakHold{1000};

  Spectrum(int bars, double low, double high, std::chrono::nanoseconds falloff);
  ~Spectrum();
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  // Analyses the latest block at `now` when frames came since the last
  // call, and lets the bars sink for the time passed. Allocates nothing.
  void Update(const Analyser& a, Clock::time_point now);
  // Every bar and peak down at once (the player stopped).
  void Clear();

  std::span<const float> Levels() const { return level_; }
  std::span<const float> Peaks() const { return peak_; }
  // The dBFS of each band of the last analysis.
  std::span<const float> Decibels() const { return db_; }

 private:
  void analyse(const Analyser& a);

  int bars_;
  double low_, high_;
  float fallPerSecond_;
  unsigned rate_ = 0;                       // the rate the bins were laid out for
  std::vector<int> first_, last_;           // each band's bins, inclusive
  std::vector<float> window_, in_, power_;  // the Hann window, the block, |X|^2
  void* out_ = nullptr;                     // fftwf_complex[kBlock / 2 + 1]
  void* plan_ = nullptr;                    // fftwf_plan, made once
  std::vector<float> db_, level_, peak_;
  std::vector<Clock::time_point> peakAt_;
  uint64_t seen_ = ~uint64_t(0);
  Clock::time_point at_{};
  bool started_ = false;
};

// A level meter per channel: the RMS of the latest kWindow in dBFS (a sine of
// amplitude A reads 20 log10 A, as AES17 reads it), with a VU meter's
// ballistics over kFloorDb..0: it rises within 300 ms (99 % of a step), falls
// back the full range over kFall, and its peak holds kPeakHold.
class Meter {
 public:
  static constexpr float kFloorDb = -60.0f;
  static constexpr std::chrono::milliseconds kWindow{50};
  static constexpr std::chrono::milliseconds kRise{60};  // time constant: 5 of them in 300 ms
  static constexpr std::chrono::milliseconds kFall{1500};
  static constexpr std::chrono::milliseconds kPeakHold{1500};

  // channels: 1 (the channels mixed) or 2 (the first two; a mono sound twice).
  explicit Meter(int channels);

  void Update(const Analyser& a, Clock::time_point now);
  // Every level and peak down at once (the player stopped).
  void Clear();

  int Channels() const { return channels_; }
  float Level(int ch) const { return shown_[size_t(ch)]; }  // dBFS, kFloorDb..0
  float Peak(int ch) const { return peak_[size_t(ch)]; }
  // The unsmoothed RMS of the last update.
  float Rms(int ch) const { return rms_[size_t(ch)]; }

 private:
  int channels_;
  float shown_[2] = {kFloorDb, kFloorDb}, peak_[2] = {kFloorDb, kFloorDb}, rms_[2] = {kFloorDb, kFloorDb};
  Clock::time_point peakAt_[2]{};
  Clock::time_point at_{};
  bool started_ = false;
};

}  // namespace audio
