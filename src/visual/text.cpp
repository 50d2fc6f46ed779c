// The text and clock visuals: a line of text drawn with a typeface, aligned
// or scrolled as a marquee when wider than the display.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "visual/kinds.h"

namespace visual::detail {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The time until the next whole unit of a wall clock.
Clock::duration untilNext(std::chrono::system_clock::time_point wall, milliseconds unit) {
  const auto ms = duration_cast<milliseconds>(wall.time_since_epoch()).count();
  long long into = ms % unit.count();
  if (into < 0) into += unit.count();
  return milliseconds(unit.count() - into);
}

// Whether two texts differ only in ASCII digits.
bool digitsOnly(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(digit(a[i]) && digit(b[i]))) return false;
  }
  return true;
}

// The smallest rectangle holding both.
image::Rectangle cover(const image::Rectangle& a, const image::Rectangle& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return image::Rect(std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y), std::max(a.Max.X, b.Max.X),
                     std::max(a.Max.Y, b.Max.Y));
}

class TextLine : public Base {
 public:
  TextLine(std::string name, display::DisplayPtr d, std::unique_ptr<Typeface> face, const TextStyle& style)
      : Base(std::move(name), d), face_(std::move(face)), style_(style), surface_(*d, style.color, style.background) {
    const image::Point s = surface_.Size();
    width_ = s.X;
    height_ = s.Y;
    cov_.assign(size_t(width_) * size_t(height_), 0);
    // The line's box centred in the display's height.
    baseline_ = (height_ - (face_->Ascent() + face_->Descent())) / 2 + face_->Ascent();
    gap_ = std::max(face_->Size() * 2, 8);
    glyphs_.reserve(64);
    cur_.reserve(64);
    last_.reserve(64);
  }

  void Show() override {
    force_ = true;
    surface_.Invalidate();
  }

  bool Render(const Context& ctx) override {
    makeText(ctx, cur_);
    const bool changed = cur_ != last_ || !laidOut_;
    if (changed) {
      const int before = textWidth_;
      layout();
      // A new text starts the marquee over; digits ticking inside the same
      // text (the elapsed time, a clock) keep it going.
      if (!started_ || textWidth_ != before || !digitsOnly(last_, cur_)) scrollStart_ = ctx.now;
      started_ = true;
    }
    const int offset = scrolling() ? MarqueeOffset(ctx.now - scrollStart_, textWidth_ + gap_) : 0;
    if (!force_ && !changed && offset == lastOffset_) return false;
    // Nothing but the last text's ink and the new one's can differ.
    const image::Rectangle before = ink_;
    draw(offset);
    if (changed) last_.assign(cur_);
    lastOffset_ = offset;
    force_ = false;
    return surface_.Put(cov_, cover(before, ink_));
  }

  Clock::time_point NextChange(const Context& ctx) const override {
    Clock::time_point next = Clock::time_point::max();
    if (scrolling()) next = ctx.now + MarqueeNext(ctx.now - scrollStart_, textWidth_ + gap_);
    return std::min(next, nextTextChange(ctx));
  }

 protected:
  virtual void makeText(const Context& ctx, std::string& out) const = 0;
  virtual Clock::time_point nextTextChange(const Context& ctx) const = 0;

 private:
  bool scrolling() const { return style_.scroll && textWidth_ > width_; }

  void layout() {
    glyphs_.clear();
    textWidth_ = 0;
    for (size_t i = 0; i < cur_.size();) {
      const char32_t c = NextChar(cur_, i);
      // Control characters (a tag's line break or tab) take no room.
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      const Typeface::Glyph* g = &face_->Get(c);
      glyphs_.push_back(g);
      textWidth_ += g->advance;
    }
    laidOut_ = true;
  }

  void drawAt(int x0) {
    int pen = x0;
    for (const Typeface::Glyph* g : glyphs_) {
      const int gx = pen + g->left, gy = baseline_ - g->top;
      pen += g->advance;
      if (gx >= width_ || gx + g->width <= 0) continue;
      const uint8_t* src = face_->Pixels(*g);
      const int x0c = std::max(0, -gx), x1c = std::min<int>(g->width, width_ - gx);
      const int y0c = std::max(0, -gy), y1c = std::min<int>(g->height, height_ - gy);
      if (x0c >= x1c || y0c >= y1c) continue;
      ink_ = cover(ink_, image::Rect(gx + x0c, gy + y0c, gx + x1c, gy + y1c));
      // Right of all ink drawn so far the line is clear, and the glyph's
      // rows are copied; where glyphs overlap, the fuller coverage wins.
      const bool clear = gx + x0c >= inkRight_;
      inkRight_ = std::max(inkRight_, gx + x1c);
      const size_t n = size_t(x1c - x0c);
      for (int y = y0c; y < y1c; ++y) {
        uint8_t* line = cov_.data() + size_t(gy + y) * size_t(width_) + size_t(gx + x0c);
        const uint8_t* row = src + size_t(y) * size_t(g->width) + size_t(x0c);
        if (clear) {
          std::memcpy(line, row, n);
        } else {
          for (size_t x = 0; x < n; ++x) line[x] = std::max(line[x], row[x]);
        }
      }
    }
  }

  void draw(int offset) {
    // Only the glyphs' last box holds ink to clear.
    for (int y = ink_.Min.Y; y < ink_.Max.Y; ++y) {
      std::fill_n(cov_.begin() + std::ptrdiff_t(size_t(y) * size_t(width_) + size_t(ink_.Min.X)), ink_.Dx(),
                  uint8_t(0));
    }
    ink_ = {};
    inkRight_ = INT_MIN;
    if (scrolling()) {
      drawAt(-offset);
      drawAt(-offset + textWidth_ + gap_);
      return;
    }
    int x = 0;
    if (style_.align == Align::Center) x = (width_ - textWidth_) / 2;
    if (style_.align == Align::Right) x = width_ - textWidth_;
    drawAt(x);
  }

  std::unique_ptr<Typeface> face_;
  TextStyle style_;
  Surface surface_;
  int width_ = 0, height_ = 0, baseline_ = 0, gap_ = 0;
  std::vector<uint8_t> cov_;
  image::Rectangle ink_;    // the part of cov_ that the last draw covered; the rest is clear
  int inkRight_ = INT_MIN;  // the draw's rightmost inked column so far, plus one
  std::vector<const Typeface::Glyph*> glyphs_;
  std::string cur_, last_;
  int textWidth_ = 0;
  int lastOffset_ = INT_MIN;
  bool laidOut_ = false;
  bool started_ = false;
  bool force_ = true;
  Clock::time_point scrollStart_{};
};

class TextVisual final : public TextLine {
 public:
  TextVisual(std::string name, display::DisplayPtr d, std::unique_ptr<Typeface> face, const TextStyle& style,
             Template t)
      : TextLine(std::move(name), std::move(d), std::move(face), style), template_(std::move(t)) {}

 private:
  void makeText(const Context& ctx, std::string& out) const override { template_.Expand(ctx.player, ctx.now, out); }

  // The next second of the position while it runs.
  Clock::time_point nextTextChange(const Context& ctx) const override {
    const player::State& s = ctx.player;
    if (!template_.UsesPosition() || s.state != player::PlayState::Play) return Clock::time_point::max();
    const milliseconds e = s.Elapsed(ctx.now);
    if (s.duration && e >= *s.duration) return Clock::time_point::max();
    return ctx.now + milliseconds(1000 - e.count() % 1000);
  }

  Template template_;
};

class ClockVisual final : public TextLine {
 public:
  ClockVisual(std::string name, display::DisplayPtr d, std::unique_ptr<Typeface> face, const TextStyle& style,
              ClockFormat f)
      : TextLine(std::move(name), std::move(d), std::move(face), style), format_(std::move(f)) {}

 private:
  void makeText(const Context& ctx, std::string& out) const override {
    const std::time_t t = std::chrono::system_clock::to_time_t(ctx.wall);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[kClockTextMax + 1];
    const size_t n = std::strftime(buf, sizeof buf, format_.format.c_str(), &tm);
    out.assign(buf, n);
  }

  Clock::time_point nextTextChange(const Context& ctx) const override {
    return ctx.now + untilNext(ctx.wall, milliseconds(format_.seconds ? 1000 : 60000));
  }

  ClockFormat format_;
};

base::Result<std::unique_ptr<Typeface>> openFace(const display::Display& d, const TextStyle& style) {
  return Typeface::Open(style.font, style.size, d.Bounds().Dy(), Monochrome(d));
}

}  // namespace

int MarqueeOffset(Clock::duration t, int period) {
  if (period <= 0) return 0;
  const long long ms = std::max<long long>(0, duration_cast<milliseconds>(t).count());
  const long long pause = kMarqueePause.count(), step = kMarqueeStep.count();
  const long long r = ms % (pause + period * step);
  return r < pause ? 0 : int(1 + (r - pause) / step);
}

Clock::duration MarqueeNext(Clock::duration t, int period) {
  const long long ms = std::max<long long>(0, duration_cast<milliseconds>(t).count());
  const long long pause = kMarqueePause.count(), step = kMarqueeStep.count();
  const long long r = ms % (pause + std::max(period, 0) * step);
  const long long until = r < pause ? pause - r : step - (r - pause) % step;
  // Whole milliseconds from t, so the wake-up falls on the step itself.
  return milliseconds(ms + until) - t;
}

base::Result<ClockFormat> ParseClockFormat(const std::string& format) {
  ClockFormat f{format, false};
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t k = i + 1;
    while (k < format.size() && format[k] != '\0' && std::strchr("_-0^#", format[k]) != nullptr) ++k;
    while (k < format.size() && format[k] >= '0' && format[k] <= '9') ++k;
    if (k < format.size() && (format[k] == 'E' || format[k] == 'O')) ++k;
    if (k >= format.size()) {
      return base::Fail(base::Errorf("conversion {} at the end is incomplete", base::Quote(format.substr(i))));
    }
    const char c = format[k];
    if (c == '\0' || std::strchr("aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ%", c) == nullptr) {
      return base::Fail(base::Errorf("unknown conversion {}", base::Quote(format.substr(i, k - i + 1))));
    }
    if (std::strchr("STrscX", c) != nullptr) f.seconds = true;
    i = k;
  }
  // What the clock draws must fit its buffer: tried at instants of the
  // longest names (a Wednesday in September, a Friday in December, both
  // past noon), in the locale in use. A leading byte tells an empty
  // expansion from one that does not fit.
  const std::string probe = "x" + format;
  for (const std::time_t t : {std::time_t(1790809199), std::time_t(1798221599)}) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[kClockTextMax + 2];
    if (std::strftime(buf, sizeof buf, probe.c_str(), &tm) == 0) {
      return base::Fail(base::Errorf("expands past {} bytes", kClockTextMax));
    }
  }
  return f;
}

base::Result<VisualPtr> NewText(std::string name, display::DisplayPtr d, Template text, const TextStyle& style) {
  auto face = openFace(*d, style);
  if (!face) return base::Fail(face.error());
  return VisualPtr(
      std::make_unique<TextVisual>(std::move(name), std::move(d), std::move(*face), style, std::move(text)));
}

base::Result<VisualPtr> NewClock(std::string name, display::DisplayPtr d, ClockFormat format, const TextStyle& style) {
  auto face = openFace(*d, style);
  if (!face) return base::Fail(face.error());
  return VisualPtr(
      std::make_unique<ClockVisual>(std::move(name), std::move(d), std::move(*face), style, std::move(format)));
}

}  // namespace visual::detail
