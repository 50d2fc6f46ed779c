#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/analysis.h"
#include "base/library.h"
#include "base/panic.h"

namespace audio {

namespace {

// FFTW, loaded when the first spectrum is made: a configuration without one
// never maps it (a quarter of a MiB resident on a board). The calls go
// through this table, each entry of the header's own type.
#define SONDRIL_FFTW_FUNCTIONS(X) \
  X(fftwf_alloc_complex)          \
  X(fftwf_plan_dft_r2c_1d)        \
  X(fftwf_destroy_plan)           \
  X(fftwf_free)                   \
  X(fftwf_execute)

SONDRIL_LIBRARY_TABLE(Fftw, SONDRIL_FFTW_FUNCTIONS);

// The table, or why there is none. Loaded once and kept to the end.
const base::Result<Fftw>& library() {
  static const base::Result<Fftw> loaded = base::LoadLibraryTable<Fftw>("libfftw3f.so.3", "FFT library");
  return loaded;
}

const Fftw& fftw() {
  const auto& lib = library();
  if (!lib) base::Panic("audio: a spectrum made where " + lib.error().Message());
  return *lib;
}

}  // namespace

base::Status SpectrumAvailable() {
  if (const auto& lib = library(); !lib) return base::Fail(lib.error());
  return {};
}

int BandOf(double f, double low, double high, int bars) {
  if (!(f >= low) || !(f < high) || bars <= 0) return -1;
  const int b = int(std::floor(double(bars) * std::log(f / low) / std::log(high / low)));
  return std::clamp(b, 0, bars - 1);
}

Spectrum::Spectrum(int bars, double low, double high, std::chrono::nanoseconds falloff)
    : bars_(bars),
      low_(low),
      high_(high),
      fallPerSecond_(float(1e9 / double(std::max<std::chrono::nanoseconds::rep>(falloff.count(), 1)))),
      first_(size_t(bars)),
      last_(size_t(bars)),
      window_(kBlock),
      in_(kBlock),
      power_(kBlock / 2 + 1),
      db_(size_t(bars), kFloorDb),
      level_(size_t(bars)),
      peak_(size_t(bars)),
      peakAt_(size_t(bars)) {
  for (int i = 0; i < kBlock; ++i) {
    window_[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kBlock));
  }
  out_ = fftw().fftwf_alloc_complex(kBlock / 2 + 1);
  // Planned once, without measuring: start-up stays quick and the plan is
  // the same on every run.
  plan_ = fftw().fftwf_plan_dft_r2c_1d(kBlock, in_.data(), static_cast<fftwf_complex*>(out_), FFTW_ESTIMATE);
}

Spectrum::~Spectrum() {
  fftw().fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftw().fftwf_free(out_);
}

void Spectrum::analyse(const Analyser& a) {
  const unsigned rate = a.format().rate;
  if (rate != rate_) {
    // Each band holds the bins whose centre lies in its range; a band
    // narrower than a bin takes the bin nearest its centre.
    rate_ = rate;
    const double binHz = double(rate) / kBlock, r = std::pow(high_ / low_, 1.0 / bars_);
    for (int b = 0; b < bars_; ++b) {
      const double lo = low_ * std::pow(r, b), hi = lo * r;
      int first = int(std::ceil(lo / binHz)), last = int(std::ceil(hi / binHz)) - 1;
      if (last < first) first = last = int(std::lround(std::sqrt(lo * hi) / binHz));
      first_[size_t(b)] = std::clamp(first, 1, kBlock / 2);
      last_[size_t(b)] = std::clamp(last, 1, kBlock / 2);
      if (lo >= rate / 2.0) first_[size_t(b)] = last_[size_t(b)] + 1;  // above Nyquist: stays empty
    }
  }
  a.LatestMono(in_);
  for (size_t i = 0; i < in_.size(); ++i) in_[i] *= window_[i];
  fftw().fftwf_execute(static_cast<fftwf_plan>(plan_));
  const auto* out = static_cast<const fftwf_complex*>(out_);
  for (size_t k = 0; k < power_.size(); ++k) power_[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  // A full-scale sine through the Hann window peaks at kBlock / 4.
  constexpr float full = float(kBlock / 4) * float(kBlock / 4);
  for (size_t b = 0; b < size_t(bars_); ++b) {
    float m = 0;
    for (int k = first_[b]; k <= last_[b]; ++k) m = std::max(m, power_[size_t(k)]);
    db_[b] = m > 0 ? std::max(kFloorDb, 10.0f * std::log10(m / full)) : kFloorDb;
  }
}

void Spectrum::Clear() {
  std::fill(level_.begin(), level_.end(), 0.0f);
  std::fill(peak_.begin(), peak_.end(), 0.0f);
  std::fill(db_.begin(), db_.end(), kFloorDb);
  started_ = false;
}

void Spectrum::Update(const Analyser& a, Clock::time_point now) {
  const float dt = started_ && now > at_ ? std::chrono::duration<float>(now - at_).count() : 0.0f;
  const float fall = dt * fallPerSecond_;
  const bool fresh = a.Frames() != seen_;
  if (fresh) {
    seen_ = a.Frames();
    analyse(a);
  }
  for (size_t b = 0; b < size_t(bars_); ++b) {
    float v = std::max(0.0f, level_[b] - fall);
    if (fresh) v = std::max(v, std::clamp(1.0f - db_[b] / kFloorDb, 0.0f, 1.0f));
    level_[b] = v;
    HoldPeak(v, peak_[b], peakAt_[b], now, kPeakHold, fall);
  }
  at_ = now;
  started_ = true;
}

}  // namespace audio
