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

// The smallest size a text without a set size shrinks to before it scrolls,
// and how many of the sizes it shrank to a visual keeps open.
constexpr int kSmallestSize = 10;
constexpr size_t kKeptSizes = 4;

class TextLine : public Base {
 public:
  TextLine(std::string name, display::DisplayPtr d, std::shared_ptr<Typeface> face, const TextStyle& style)
      : Base(std::move(name), d),
        base_(face),
        face_(std::move(face)),
        style_(style),
        surface_(*d, style.color, style.background) {
    const image::Point s = surface_.Size();
    width_ = s.X;
    height_ = s.Y;
    cov_.assign(size_t(width_) * size_t(height_), 0);
    placeBaseline();
    gap_ = std::max(face_->Size() * 2, 8);
    line_.glyphs.reserve(64);
    sizes_.reserve(kKeptSizes);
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
      const bool ticking = laidOut_ && digitsOnly(last_, cur_);
      layout(ticking);
      // A new text starts the marquee over; digits ticking inside the same
      // text (the elapsed time, a clock) keep it going.
      if (!started_ || textWidth_ != before || !ticking) scrollStart_ = ctx.now;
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
    return surface_.Put(cov_, ctx.shift, cover(before, ink_));
  }

  Clock::time_point NextChange(const Context& ctx) const override {
    Clock::time_point next = Clock::time_point::max();
    if (scrolling()) next = ctx.now + MarqueeNext(ctx.now - scrollStart_, textWidth_ + gap_);
    return std::min(next, nextTextChange(ctx));
  }

 protected:
  virtual void makeText(const Context& ctx, std::string& out) const = 0;
  virtual Clock::time_point nextTextChange(const Context& ctx) const = 0;
  // The texts that decide the size once, when the size is not set: the
  // widest the visual can show. None: each text is fitted as it comes.
  virtual std::vector<std::string> widest(Typeface&) const { return {}; }

 private:
  bool scrolling() const { return style_.scroll && textWidth_ > width_; }

  // The line's box centred in the display's height.
  void placeBaseline() { baseline_ = (height_ - (face_->Ascent() + face_->Descent())) / 2 + face_->Ascent(); }

  // Moves face_ to the largest size from its own down whose shaped `text`
  // fits the width, but none below the smallest legible one; line_ holds
  // the text shaped at the size found.
  void shrinkToFit(std::string_view text) {
    const int smallest = std::min(kSmallestSize, base_->Size());
    face_->Shape(text, line_);
    while (line_.width > width_ && face_->Size() > smallest) {
      const int s = face_->Size();
      const int guess = std::clamp(int(int64_t(s) * width_ / std::max(line_.width, 1)), smallest, s - 1);
      face_ = sizedAt(guess);
      if (face_ == nullptr) {
        face_ = base_;
        face_->Shape(text, line_);
        break;
      }
      face_->Shape(text, line_);
    }
  }

  // The font at a smaller size; the last few used stay open for the next
  // text that needs one of them.
  std::shared_ptr<Typeface> sizedAt(int size) {
    auto it = std::find_if(sizes_.begin(), sizes_.end(), [&](const auto& f) { return f->Size() == size; });
    if (it == sizes_.end()) {
      auto opened = base_->At(size);
      if (!opened) return nullptr;
      if (sizes_.size() == kKeptSizes) sizes_.pop_back();
      sizes_.insert(sizes_.begin(), std::move(*opened));
    } else {
      std::rotate(sizes_.begin(), it, it + 1);
    }
    return sizes_.front();
  }

  void layout(bool ticking) {
    if (style_.size <= 0 && !sized_) {
      sized_ = true;
      const std::vector<std::string> samples = widest(*base_);
      fixed_ = !samples.empty();
      for (const std::string& s : samples) shrinkToFit(s);
    }
    if (style_.size > 0 || fixed_) {
      face_->Shape(cur_, line_);
    } else {
      // Fitted afresh for a new text; digits ticking keep the size while it fits.
      if (!ticking) face_ = base_;
      shrinkToFit(cur_);
    }
    placeBaseline();
    textWidth_ = line_.width;
    laidOut_ = true;
  }

  void drawAt(int x0) {
    for (const ShapedLine::Placed& p : line_.glyphs) {
      const GlyphImage& g = *p.glyph;
      const int gx = x0 + p.x + g.left, gy = baseline_ - p.y - g.top;
      if (gx >= width_ || gx + g.width <= 0) continue;
      const uint8_t* src = g.pixels.get();
      const int x0c = std::max(0, -gx), x1c = std::min<int>(g.width, width_ - gx);
      const int y0c = std::max(0, -gy), y1c = std::min<int>(g.height, height_ - gy);
      if (x0c >= x1c || y0c >= y1c) continue;
      ink_ = cover(ink_, image::Rect(gx + x0c, gy + y0c, gx + x1c, gy + y1c));
      // Right of all ink drawn so far the line is clear, and the glyph's
      // rows are copied; where glyphs overlap, the fuller coverage wins.
      const bool clear = gx + x0c >= inkRight_;
      inkRight_ = std::max(inkRight_, gx + x1c);
      const size_t n = size_t(x1c - x0c);
      for (int y = y0c; y < y1c; ++y) {
        uint8_t* line = cov_.data() + size_t(gy + y) * size_t(width_) + size_t(gx + x0c);
        const uint8_t* row = src + size_t(y) * size_t(g.width) + size_t(x0c);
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
      // A line that reads right to left starts at the right edge and moves
      // right, so its reader meets its words in their order.
      if (line_.rtl) {
        const int start = width_ - textWidth_ + offset;
        drawAt(start - textWidth_ - gap_);
        drawAt(start);
      } else {
        drawAt(-offset);
        drawAt(-offset + textWidth_ + gap_);
      }
      return;
    }
    Align align = style_.align;
    if (align == Align::Start) align = line_.rtl ? Align::Right : Align::Left;
    int x = 0;
    if (align == Align::Center) x = (width_ - textWidth_) / 2;
    if (align == Align::Right) x = width_ - textWidth_;
    drawAt(x);
  }

  std::shared_ptr<Typeface> base_;                // at the size set, or fitted to the height
  std::shared_ptr<Typeface> face_;                // what the text is drawn with
  std::vector<std::shared_ptr<Typeface>> sizes_;  // smaller than base_, the last used first
  TextStyle style_;
  Surface surface_;
  int width_ = 0, height_ = 0, baseline_ = 0, gap_ = 0;
  std::vector<uint8_t> cov_;
  image::Rectangle ink_;    // the part of cov_ that the last draw covered; the rest is clear
  int inkRight_ = INT_MIN;  // the draw's rightmost inked column so far, plus one
  ShapedLine line_;
  std::string cur_, last_;
  int textWidth_ = 0;
  int lastOffset_ = INT_MIN;
  bool laidOut_ = false;
  bool started_ = false;
  bool force_ = true;
  bool sized_ = false;  // the widest texts were measured
  bool fixed_ = false;  // and chose the size for good
  Clock::time_point scrollStart_{};
};

class TextVisual final : public TextLine {
 public:
  TextVisual(std::string name, display::DisplayPtr d, std::shared_ptr<Typeface> face, const TextStyle& style,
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
  ClockVisual(std::string name, display::DisplayPtr d, std::shared_ptr<Typeface> face, const TextStyle& style,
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

  // What the format prints on a day of each month and each weekday
  // (January's first seven days), morning and afternoon, with every digit
  // the widest the font has.
  std::vector<std::string> widest(Typeface& face) const override {
    ShapedLine line;
    char wide = '0';
    int most = -1;
    for (char c = '0'; c <= '9'; ++c) {
      face.Shape(std::string_view(&c, 1), line);
      if (line.width > most) most = line.width, wide = c;
    }
    std::vector<std::string> out;
    for (int k = 0; k < 18; ++k) {
      for (int hour : {11, 23}) {
        std::tm tm{};
        tm.tm_year = 2021 - 1900;
        tm.tm_mon = k < 12 ? k : 0;
        tm.tm_mday = k < 12 ? 1 : k - 10;
        tm.tm_hour = hour;
        tm.tm_isdst = -1;
        std::mktime(&tm);
        char buf[256];
        std::string s(buf, std::strftime(buf, sizeof buf, format_.format.c_str(), &tm));
        for (char& c : s) {
          if (c >= '0' && c <= '9') c = wide;
        }
        out.push_back(std::move(s));
      }
    }
    return out;
  }

  ClockFormat format_;
};

base::Result<std::shared_ptr<Typeface>> openFace(const display::Display& d, const TextStyle& style) {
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
