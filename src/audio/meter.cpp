/*
 * Turns an analyser's recent samples into per-channel levels in dBFS: Update takes each channel's
 * mean square over a window, converts it to decibels, and eases a shown level toward it, rising
 * exponentially and falling linearly, with a held peak. Clear resets every reading to the floor,
 * so the next Update snaps instead of easing.
 */
#include <algorithm>
#include <cmath>

#include "audio/analysis.h"

namespace audio {

Meter::Meter(int channels) : channels_(std::clamp(channels, 1, 2)) {}

void Meter::Clear() {
  for (int c = 0; c < 2; ++c) shown_[c] = peak_[c] = rms_[c] = kFloorDb;
  started_ = false;
}

void Meter::Update(const Analyser& a, Clock::time_point now) {
  const Format& f = a.format();
  const size_t n = std::min<size_t>(a.History(), size_t(f.rate) * size_t(kWindow.count()) / 1000);
  const float dt = started_ && now > at_ ? std::chrono::duration<float>(now - at_).count() : 0.0f;
  const float rise = 1.0f - std::exp(-dt / std::chrono::duration<float>(kRise).count());
  // Linear fall in dB per second: across kFall the shown level can drop from 0 dB all the way to
  // kFloorDb.
  const float fall = dt * -kFloorDb / std::chrono::duration<float>(kFall).count();
  for (int c = 0; c < channels_; ++c) {
    const float ms = a.MeanSquare(unsigned(c), n, channels_ == 1);
    // +3 dB: a full-scale sine, RMS 1/sqrt(2), reads 0 dBFS.
    const float db = ms > 0 ? std::clamp(10.0f * std::log10(2.0f * ms), kFloorDb, 0.0f) : kFloorDb;
    rms_[c] = db;
    float& shown = shown_[c];
    if (!started_) {
      shown = db;
    } else if (db > shown) {
      shown += (db - shown) * rise;
    } else {
      shown = std::max(db, shown - fall);
    }
    HoldPeak(shown, peak_[c], peakAt_[c], now, kPeakHold, fall);
  }
  at_ = now;
  started_ = true;
}

}  // namespace audio
