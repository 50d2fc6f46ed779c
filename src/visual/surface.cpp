#include "visual/surface.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "pixel/color.h"
#include "pixel/vertical.h"

namespace visual {
namespace {

image::Paletted& sharedBand() {
  static auto* band = new image::Paletted;  // lives as long as any surface may
  return *band;
}

}  // namespace

bool Monochrome(const display::Display& d) {
  const image::Model m = d.ColorModel();
  return m == pixel::MonochromeModel || m == pixel::BitModel;
}

namespace {

// Down through the windows of `d`: the display that holds the pixels, the
// windows' part of it, and where d's (0, 0) lies on it.
Placement descend(display::Display& d, image::Point& off) {
  const image::Rectangle b = d.Bounds();
  Placement p{&d, b};
  off = b.Min;
  while (auto* w = dynamic_cast<display::window*>(p.root)) {
    const image::Rectangle r = w->Window();
    p.area = p.area.Add(r.Min).Intersect(r);
    off = off + r.Min;
    p.root = &w->Parent();
  }
  p.area = p.area.Intersect(p.root->Bounds());
  return p;
}

}  // namespace

base::Result<RGB> ParseColor(std::string_view key, const std::string& v) {
  const auto bad = [&] { return base::Fail(base::Errorf("invalid {} {}: want #rrggbb", key, base::Quote(v))); };
  if (v.size() != 7 || v[0] != '#') return bad();
  uint8_t ch[3];
  for (size_t i = 0; i < 3; ++i) {
    const int hi = base::HexDigit(v[1 + 2 * i]), lo = base::HexDigit(v[2 + 2 * i]);
    if (hi < 0 || lo < 0) return bad();
    ch[i] = uint8_t(hi * 16 + lo);
  }
  return RGB{ch[0], ch[1], ch[2]};
}

Placement Place(display::Display& d) {
  image::Point off;
  return descend(d, off);
}

void Fill(display::Display& d, image::Rectangle area, RGB color) {
  area = area.Intersect(d.Bounds());
  if (area.Empty()) return;
  const bool mono = Monochrome(d);
  if (auto* drawer = dynamic_cast<display::imageDrawerAt*>(&d); drawer != nullptr && !mono) {
    image::RGBA band(area);
    const image::RGBAColor c{color.R, color.G, color.B, 255};
    for (size_t i = 0; i < band.Pix.size(); i += 4) std::memcpy(&band.Pix[i], &c, 4);
    if (base::Status st = drawer->DrawImageAt(area.Min.X, area.Min.Y, band); !st) {
      base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
    }
    return;
  }
  const image::Color c = d.ColorModel().Convert(mono ? image::Color(pixel::Monochrome(color != RGB{} ? 1 : 0))
                                                     : image::Color(image::RGBAColor{color.R, color.G, color.B, 255}));
  for (int y = area.Min.Y; y < area.Max.Y; ++y) {
    for (int x = area.Min.X; x < area.Max.X; ++x) d.Set(x, y, c);
  }
}

Surface::Surface(display::Display& d, RGB fg, RGB bg) : mono_(Monochrome(d)), band_(sharedBand()) {
  const image::Rectangle b = d.Bounds();
  // A window written back to front has no pixels.
  size_ = {std::max(0, b.Dx()), std::max(0, b.Dy())};
  const Placement p = descend(d, off_);
  root_ = p.root;
  clip_ = p.area;
  // The part of the frame that shows, in the frame's coordinates.
  visible_ = clip_.Add({-off_.X, -off_.Y}).Intersect(image::Rect(0, 0, size_.X, size_.Y));
  if (auto* drawer = dynamic_cast<display::imageDrawerAt*>(root_); drawer != nullptr && !mono_) {
    drawer_ = drawer;
    band_.Pix.reserve(size_t(visible_.Dx()) * size_t(visible_.Dy()));
    band_.Palette.reserve(256);
  }

  const image::Model model = root_->ColorModel();
  colors_.reserve(256);
  palette_.reserve(256);
  const bool fgLit = fg != RGB{}, bgLit = bg != RGB{};
  for (int v = 0; v < 256; ++v) {
    const auto mix = [v](uint8_t a, uint8_t b) { return uint8_t((b * (255 - v) + a * v + 127) / 255); };
    const image::RGBAColor rgba{mix(fg.R, bg.R), mix(fg.G, bg.G), mix(fg.B, bg.B), 255};
    palette_.push_back(rgba);
    if (mono_) {
      const bool lit = v >= 128 ? fgLit : bgLit;
      colors_.push_back(model.Convert(pixel::Monochrome(lit ? 1 : 0)));
    } else {
      colors_.push_back(model.Convert(rgba));
    }
  }
  last_.assign(size_t(size_.X) * size_t(size_.Y), 0);
}

image::Rectangle Surface::visible() const {
  if (shift_ == image::Point{0, 0}) return visible_;
  const image::Point at = off_ + shift_;
  return clip_.Add({-at.X, -at.Y}).Intersect(image::Rect(0, 0, size_.X, size_.Y));
}

void Surface::draw(const image::Image& img) {
  const image::Point at = off_ + shift_ + img.Bounds().Min;
  if (base::Status st = drawer_->DrawImageAt(at.X, at.Y, img); !st) {
    base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
  }
}

namespace {

// The first i in [from, to) where a and b differ, else to; eight at a time.
int firstDiff(const uint8_t* a, const uint8_t* b, int from, int to) {
  int i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t p, q;
    std::memcpy(&p, a + i, 8);
    std::memcpy(&q, b + i, 8);
    if (p != q) break;
  }
  while (i < to && a[i] == b[i]) ++i;
  return i;
}

// One past the last i in [from, to) where a and b differ, else from.
int lastDiff(const uint8_t* a, const uint8_t* b, int from, int to) {
  int i = to;
  for (; i - 8 >= from; i -= 8) {
    uint64_t p, q;
    std::memcpy(&p, a + i - 8, 8);
    std::memcpy(&q, b + i - 8, 8);
    if (p != q) break;
  }
  while (i > from && a[i - 1] == b[i - 1]) --i;
  return i;
}

}  // namespace

image::Rectangle Surface::changed(std::span<const uint8_t> coverage, image::Rectangle area) const {
  if (!valid_) return visible();
  const image::Rectangle v = visible().Intersect(area);
  if (v.Empty()) return {};
  const size_t stride = size_t(size_.X), n = size_t(v.Dx());
  const auto now = [&](int y) { return coverage.data() + size_t(y) * stride; };
  const auto was = [&](int y) { return last_.data() + size_t(y) * stride; };
  const auto same = [&](int y) { return std::memcmp(now(y) + v.Min.X, was(y) + v.Min.X, n) == 0; };
  int y0 = v.Min.Y, y1 = v.Max.Y;
  while (y0 < y1 && same(y0)) ++y0;
  if (y0 == y1) return {};
  while (same(y1 - 1)) --y1;
  // The columns: each row narrows the span still unknown on either side.
  int x0 = v.Max.X, x1 = v.Min.X;
  for (int y = y0; y < y1 && (x0 > v.Min.X || x1 < v.Max.X); ++y) {
    const uint8_t *a = now(y), *b = was(y);
    x0 = firstDiff(a, b, v.Min.X, x0);
    if (x0 == v.Max.X) continue;  // no difference yet
    x1 = std::max(x1, lastDiff(a, b, x1, v.Max.X));
  }
  return image::Rect(x0, y0, x1, y1);
}

bool Surface::Put(std::span<const uint8_t> coverage, image::Point shift, image::Rectangle area) {
  if (coverage.size() != last_.size() || last_.empty()) return false;
  if (shift != shift_) {
    shift_ = shift;
    valid_ = false;
  }
  // Only what changed and the windows show; what they do not show is never
  // compared, so it need not be kept either.
  const image::Rectangle r = changed(coverage, area);
  const bool all = !valid_;
  valid_ = true;
  if (r.Empty()) return false;
  const size_t stride = size_t(size_.X);
  if (drawer_ != nullptr) {
    // As one picture: the coverage values themselves, over a palette of the
    // blends (a byte a pixel where its colours would take four).
    band_.Rect = r;
    band_.Stride = r.Dx();
    band_.Pix.resize(size_t(r.Dx()) * size_t(r.Dy()));  // within the capacity reserved for all it shows
    band_.Palette.assign(palette_.begin(), palette_.end());
    uint8_t* px = band_.Pix.data();
    for (int y = r.Min.Y; y < r.Max.Y; ++y, px += r.Dx()) {
      std::memcpy(px, coverage.data() + size_t(y) * stride + size_t(r.Min.X), size_t(r.Dx()));
    }
    draw(band_);
  } else {
    // Pixel by pixel, those that differ (all of them after Invalidate); r
    // lies within what the windows show, so no pixel needs clipping.
    const image::Point at = off_ + shift_;
    for (int y = r.Min.Y; y < r.Max.Y; ++y) {
      const uint8_t* cov = coverage.data() + size_t(y) * stride;
      const uint8_t* was = last_.data() + size_t(y) * stride;
      for (int x = r.Min.X; x < r.Max.X; ++x) {
        if (all || cov[x] != was[x]) root_->Set(x + at.X, y + at.Y, colors_[cov[x]]);
      }
    }
  }
  const size_t rows = size_t(r.Min.Y) * stride, len = size_t(r.Dy()) * stride;
  std::memcpy(last_.data() + rows, coverage.data() + rows, len);
  return true;
}

void Surface::PutPicture(const image::Image& img, image::Point shift) {
  valid_ = false;
  shift_ = shift;
  if (drawer_ != nullptr) {
    const image::Rectangle shown = visible();
    if (shown.Empty()) return;
    // A picture of its own colours: made for this drawing only.
    image::RGBA picture(shown);
    for (int y = shown.Min.Y; y < shown.Max.Y; ++y) {
      for (int x = shown.Min.X; x < shown.Max.X; ++x) picture.Set(x, y, img.At(x, y));
    }
    draw(picture);
    return;
  }
  const image::Model model = root_->ColorModel();
  const image::Point at = off_ + shift_;
  for (int y = 0; y < size_.Y; ++y) {
    for (int x = 0; x < size_.X; ++x) {
      const image::Point p{x + at.X, y + at.Y};
      if (clip_.Contains(p)) root_->Set(p.X, p.Y, model.Convert(img.At(x, y)));
    }
  }
}

}  // namespace visual
