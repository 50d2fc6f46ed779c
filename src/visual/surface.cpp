#include "visual/surface.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "pixel/color.h"
#include "pixel/vertical.h"

namespace visual {
namespace {

image::Point shift{0, 0};

}  // namespace

void SetShift(image::Point by) { shift = by; }

bool Monochrome(const display::Display& d) {
  const image::Model m = d.ColorModel();
  return m == pixel::MonochromeModel || m == pixel::BitModel;
}

Surface::Surface(display::Display& d, RGB fg, RGB bg) : root_(&d), mono_(Monochrome(d)) {
  const image::Rectangle b = d.Bounds();
  // A window written back to front has no pixels.
  size_ = {std::max(0, b.Dx()), std::max(0, b.Dy())};
  off_ = b.Min;
  clip_ = b;
  // Down through the windows to the display that holds the pixels.
  while (auto* w = dynamic_cast<display::window*>(root_)) {
    const image::Rectangle r = w->Window();
    clip_ = clip_.Add(r.Min).Intersect(r);
    off_ = off_ + r.Min;
    root_ = &w->Parent();
  }
  clip_ = clip_.Intersect(root_->Bounds());
  // The part of the frame that shows, in the frame's coordinates.
  visible_ = clip_.Add({-off_.X, -off_.Y}).Intersect(image::Rect(0, 0, size_.X, size_.Y));
  if (auto* drawer = dynamic_cast<display::imageDrawerAt*>(root_); drawer != nullptr && !mono_) {
    drawer_ = drawer;
    band_.Pix.reserve(size_t(visible_.Dx()) * size_t(visible_.Dy()) * 4);
  }

  const image::Model model = root_->ColorModel();
  colors_.reserve(256);
  const bool fgLit = fg != RGB{}, bgLit = bg != RGB{};
  for (int v = 0; v < 256; ++v) {
    const auto mix = [v](uint8_t a, uint8_t b) { return uint8_t((b * (255 - v) + a * v + 127) / 255); };
    rgba_[size_t(v)] = image::RGBAColor{mix(fg.R, bg.R), mix(fg.G, bg.G), mix(fg.B, bg.B), 255};
    if (mono_) {
      const bool lit = v >= 128 ? fgLit : bgLit;
      colors_.push_back(model.Convert(pixel::Monochrome(lit ? 1 : 0)));
    } else {
      colors_.push_back(model.Convert(rgba_[size_t(v)]));
    }
  }
  last_.assign(size_t(size_.X) * size_t(size_.Y), 0);
}

image::Rectangle Surface::visible() const {
  if (shift == image::Point{0, 0}) return visible_;
  const image::Point at = off_ + shift;
  return clip_.Add({-at.X, -at.Y}).Intersect(image::Rect(0, 0, size_.X, size_.Y));
}

void Surface::draw(const image::Image& img) {
  const image::Point at = off_ + shift + img.Bounds().Min;
  if (base::Status st = drawer_->DrawImageAt(at.X, at.Y, img); !st) {
    base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
  }
}

void Surface::set(int x, int y, image::Color c) {
  const image::Point p{x + off_.X + shift.X, y + off_.Y + shift.Y};
  if (clip_.Contains(p)) root_->Set(p.X, p.Y, c);
}

bool Surface::Put(std::span<const uint8_t> coverage) {
  const int w = size_.X, h = size_.Y;
  if (coverage.size() != last_.size() || last_.empty()) return false;
  if (drawer_ != nullptr) {
    // The band of rows that changed, as one picture.
    const size_t stride = size_t(w);
    const auto same = [&](int y) {
      return std::memcmp(coverage.data() + size_t(y) * stride, last_.data() + size_t(y) * stride, stride) == 0;
    };
    int y0 = 0, y1 = h;
    if (valid_) {
      while (y0 < h && same(y0)) ++y0;
      if (y0 == h) return false;
      while (y1 > y0 && same(y1 - 1)) --y1;
    }
    std::memcpy(last_.data(), coverage.data(), last_.size());
    valid_ = true;
    // Only what the windows show, as one picture.
    const image::Rectangle r = image::Rect(0, y0, w, y1).Intersect(visible());
    if (r.Empty()) return false;
    band_.Rect = r;
    band_.Stride = r.Dx() * 4;
    band_.Pix.resize(size_t(r.Dx()) * size_t(r.Dy()) * 4);  // within the capacity reserved for all it shows
    uint8_t* px = band_.Pix.data();
    for (int y = r.Min.Y; y < r.Max.Y; ++y) {
      const uint8_t* cov = coverage.data() + size_t(y) * stride;
      for (int x = r.Min.X; x < r.Max.X; ++x, px += 4) std::memcpy(px, &rgba_[cov[x]], 4);
    }
    draw(band_);
    return true;
  }
  bool drew = false;
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, ++i) {
      const uint8_t v = coverage[i];
      if (valid_ && last_[i] == v) continue;
      last_[i] = v;
      set(x, y, colors_[v]);
      drew = true;
    }
  }
  valid_ = true;
  return drew;
}

void Surface::PutPicture(const image::Image& img) {
  valid_ = false;
  if (drawer_ != nullptr) {
    const image::Rectangle shown = visible();
    if (shown.Empty()) return;
    band_.Rect = shown;
    band_.Stride = shown.Dx() * 4;
    band_.Pix.resize(size_t(shown.Dx()) * size_t(shown.Dy()) * 4);
    for (int y = shown.Min.Y; y < shown.Max.Y; ++y) {
      for (int x = shown.Min.X; x < shown.Max.X; ++x) band_.Set(x, y, img.At(x, y));
    }
    draw(band_);
    return;
  }
  const image::Model model = root_->ColorModel();
  for (int y = 0; y < size_.Y; ++y) {
    for (int x = 0; x < size_.X; ++x) set(x, y, model.Convert(img.At(x, y)));
  }
}

}  // namespace visual
