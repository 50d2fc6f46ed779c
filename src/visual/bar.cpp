// The progress and volume bars: the full height of the display, filled from
// the left.
#include <algorithm>
#include <vector>

#include "visual/kinds.h"

namespace visual::detail {

namespace {

using std::chrono::milliseconds;

class Bar final : public Base {
 public:
  Bar(std::string name, display::DisplayPtr d, bool volume, RGB color, RGB background)
      : Base(std::move(name), d), volume_(volume), surface_(*d, color, background) {
    width_ = surface_.Size().X;
    cov_.assign(size_t(width_) * size_t(surface_.Size().Y), 0);
  }

  void Show() override {
    force_ = true;
    surface_.Invalidate();
  }

  bool Render(const Context& ctx) override {
    const int len = length(ctx.player, ctx.now);
    if (!force_ && len == last_) return false;
    for (size_t row = 0; row < cov_.size(); row += size_t(width_)) {
      std::fill_n(cov_.begin() + std::ptrdiff_t(row), len, uint8_t(255));
      std::fill(cov_.begin() + std::ptrdiff_t(row) + len, cov_.begin() + std::ptrdiff_t(row) + width_, uint8_t(0));
    }
    last_ = len;
    force_ = false;
    return surface_.Put(cov_, ctx.shift);
  }

  // The progress bar moves at the whole seconds of the position at which
  // its length grows.
  Clock::time_point NextChange(const Context& ctx) const override {
    const player::State& s = ctx.player;
    if (volume_ || s.state != player::PlayState::Play || !s.duration || s.duration->count() <= 0 || width_ <= 0) {
      return Clock::time_point::max();
    }
    const long long d = s.duration->count(), e = s.Elapsed(ctx.now).count();
    if (e >= d) return Clock::time_point::max();
    const long long len = progressLength(s, ctx.now);
    // The first whole second at which the length reaches len + 1, else the end.
    long long sec = ((len + 1) * d + 1000LL * width_ - 1) / (1000LL * width_);
    sec = std::max(sec, e / 1000 + 1);
    const long long at = std::min(sec * 1000, d);
    return ctx.now + milliseconds(at - e);
  }

  // A step of the progress bar shown up to a second late goes unseen, and
  // shares the wake-up of a seconds clock or an elapsed time instead of
  // adding one of its own.
  Clock::duration Slack() const override { return volume_ ? Clock::duration::zero() : std::chrono::seconds(1); }

 private:
  int progressLength(const player::State& s, Clock::time_point now) const {
    if (s.state != player::PlayState::Play && s.state != player::PlayState::Pause) return 0;
    if (!s.duration || s.duration->count() <= 0) return 0;
    const long long d = s.duration->count();
    long long e = s.Elapsed(now).count();
    e = e >= d ? d : e / 1000 * 1000;
    return int(std::clamp<long long>(e * width_ / d, 0, width_));
  }

  int length(const player::State& s, Clock::time_point now) const {
    if (!volume_) return progressLength(s, now);
    if (s.volume < 0) return 0;
    return int(std::clamp<long long>((long long)s.volume * width_ / 100, 0, width_));
  }

  bool volume_;
  Surface surface_;
  int width_ = 0;
  std::vector<uint8_t> cov_;
  int last_ = -1;
  bool force_ = true;
};

}  // namespace

VisualPtr NewBar(std::string name, display::DisplayPtr d, bool volume, RGB color, RGB background) {
  return std::make_unique<Bar>(std::move(name), std::move(d), volume, color, background);
}

}  // namespace visual::detail
