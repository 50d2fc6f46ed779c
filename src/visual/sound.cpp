// The visuals of the sound: the spectrum analyser and the level meter. They
// draw at their frame rate while the sound comes, and rest when it stops.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio/analysis.h"
#include "visual/kinds.h"

namespace visual::detail {

Clock::time_point NextFrame(Clock::time_point last, Clock::time_point now, int fps) {
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1'000'000'000 / fps));
  if (last == Clock::time_point{} || last > now) return now + period;
  return last + period * ((now - last) / period + 1);
}

namespace {

// What the two visuals share: the frame buffer of coverage and the pacing.
class Animated : public Base {
 public:
  Animated(std::string name, display::DisplayPtr d, RGB fg, RGB bg, int fps)
      : Base(std::move(name), d),
        surface_(*d, fg, bg),
        fps_(fps),
        period_(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1'000'000'000 / fps))) {
    w_ = surface_.Size().X;
    h_ = surface_.Size().Y;
    cov_.assign(size_t(w_) * size_t(h_), 0);
  }

  void Show() override {
    surface_.Invalidate();
    shown_ = true;
    stopped_ = false;
  }

  bool Hears() const override { return true; }
  Clock::duration FramePeriod() const override { return period_; }

  bool Render(const Context& ctx) override {
    // The player stopped: everything down, drawn once. (Paused, the
    // picture stays as it was.) When the sound leads, its end is the stop.
    const bool stopped = ctx.soundLeads ? ctx.audio == nullptr || !ctx.audio->Delivering(ctx.now)
                                        : ctx.player.state == player::PlayState::Stop;
    if (stopped) {
      if (stopped_) return false;
      stopped_ = true;
      clear();
      std::fill(cov_.begin(), cov_.end(), uint8_t(0));
      draw();
      shown_ = false;
      return surface_.Put(cov_, ctx.shift);
    }
    stopped_ = false;
    // Draws on the grid of its frames, whatever else woke the loop (the
    // sound arriving, a clock): a frame not yet due waits for its timer.
    if (!shown_ && last_ != Clock::time_point{} && ctx.now >= last_ && ctx.now - last_ < period_) return false;
    shown_ = false;
    if (ctx.audio != nullptr && ctx.audio->Frames() > 0) update(*ctx.audio, ctx.now);
    last_ = ctx.now;
    std::fill(cov_.begin(), cov_.end(), uint8_t(0));
    draw();
    return surface_.Put(cov_, ctx.shift);
  }

  Clock::time_point NextChange(const Context& ctx) const override {
    if (ctx.audio == nullptr || !ctx.audio->Delivering(ctx.now)) return Clock::time_point::max();
    return NextFrame(last_, ctx.now, fps_);
  }

 protected:
  virtual void update(const audio::Analyser& a, Clock::time_point now) = 0;
  virtual void clear() = 0;
  virtual void draw() = 0;

  void fill(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
    for (int y = y0; y < y1; ++y) {
      if (x1 > x0) std::fill_n(cov_.begin() + std::ptrdiff_t(y) * w_ + x0, x1 - x0, uint8_t(255));
    }
  }
  void dot(int x, int y) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) cov_[size_t(y) * size_t(w_) + size_t(x)] = 255;
  }

  Surface surface_;
  int fps_;
  Clock::duration period_;
  bool shown_ = true;
  bool stopped_ = false;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> cov_;
  Clock::time_point last_{};
};

class SpectrumVisual final : public Animated {
 public:
  SpectrumVisual(std::string name, display::DisplayPtr d, const SpectrumStyle& st, int bars)
      : Animated(std::move(name), d, st.color, st.background, st.fps),
        peaks_(st.peaks),
        spectrum_(bars, st.low, st.high, st.falloff) {}

 private:
  void update(const audio::Analyser& a, Clock::time_point now) override { spectrum_.Update(a, now); }
  void clear() override { spectrum_.Clear(); }

  // Bar i covers columns [i w / n, (i + 1) w / n), less a column of gap
  // where it is at least 3 wide; it rises from the bottom row.
  void draw() override {
    const auto levels = spectrum_.Levels(), peaks = spectrum_.Peaks();
    const int n = int(levels.size());
    for (int i = 0; i < n; ++i) {
      const int x0 = i * w_ / n, x1 = (i + 1) * w_ / n, gap = x1 - x0 >= 3 ? 1 : 0;
      const int len = int(std::lround(levels[size_t(i)] * float(h_)));
      fill(x0, h_ - len, x1 - gap, h_);
      if (peaks_ && peaks[size_t(i)] > 0) {
        const int y = h_ - std::max(1, int(std::lround(peaks[size_t(i)] * float(h_))));
        fill(x0, y, x1 - gap, y + 1);
      }
    }
  }

  bool peaks_;
  audio::Spectrum spectrum_;
};

class MeterVisual final : public Animated {
 public:
  MeterVisual(std::string name, display::DisplayPtr d, const MeterStyle& st)
      : Animated(std::move(name), d, RGB{255, 255, 255}, RGB{}, st.fps),
        needle_(st.needle),
        meter_(st.stereo ? 2 : 1) {}

 private:
  void update(const audio::Analyser& a, Clock::time_point now) override { meter_.Update(a, now); }
  void clear() override { meter_.Clear(); }

  static float fraction(float db) { return std::clamp(1.0f - db / audio::Meter::kFloorDb, 0.0f, 1.0f); }

  void draw() override {
    const int n = meter_.Channels();
    for (int c = 0; c < n; ++c) {
      const float level = fraction(meter_.Level(c)), peak = fraction(meter_.Peak(c));
      if (needle_) {
        dial(c * w_ / n, (c + 1) * w_ / n, level, peak);
        continue;
      }
      // Bars across, one above the other with a row between.
      const int y0 = c * h_ / n, y1 = (c + 1) * h_ / n - (c + 1 < n && h_ >= 3 ? 1 : 0);
      fill(0, y0, int(std::lround(level * float(w_))), y1);
      if (peak > 0) {
        const int x = std::min(w_ - 2, int(std::lround(peak * float(w_))));
        fill(x, y0, x + 2, y1);
      }
    }
  }

  // A needle meter in columns x0..x1: the pivot at the bottom's middle, the
  // scale an arc of 90 degrees, the peak a tick on the arc.
  void dial(int x0, int x1, float level, float peak) {
    const float cx = float(x0 + x1 - 1) / 2.0f, cy = float(h_ - 1);
    const float r = std::min(float(x1 - x0) / 2.0f - 1.0f, float(h_) - 3.0f);
    auto angle = [](float f) { return float(std::numbers::pi) * (0.75f - 0.5f * f); };
    for (int i = 0; i <= 30; ++i) {
      const float a = angle(float(i) / 30.0f);
      dot(int(std::lround(cx + r * std::cos(a))), int(std::lround(cy - r * std::sin(a))));
    }
    ray(cx, cy, angle(level), 0.0f, r - 2.0f);
    if (peak > 0) ray(cx, cy, angle(peak), r - 4.0f, r);
  }

  void ray(float cx, float cy, float a, float from, float to) {
    const float dx = std::cos(a), dy = -std::sin(a);
    for (float t = from; t <= to; t += 0.5f) dot(int(std::lround(cx + t * dx)), int(std::lround(cy + t * dy)));
  }

  bool needle_;
  audio::Meter meter_;
};

}  // namespace

VisualPtr NewSpectrum(std::string name, display::DisplayPtr d, const SpectrumStyle& style) {
  const int bars = style.bars > 0 ? style.bars : std::max(1, d->Size().X / 4);
  return std::make_unique<SpectrumVisual>(std::move(name), std::move(d), style, bars);
}

VisualPtr NewMeter(std::string name, display::DisplayPtr d, const MeterStyle& style) {
  return std::make_unique<MeterVisual>(std::move(name), std::move(d), style);
}

}  // namespace visual::detail
