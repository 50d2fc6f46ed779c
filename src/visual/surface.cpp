#include "visual/surface.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "pixel/color.h"
#include "pixel/vertical.h"

namespace visual {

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
  // A picture drawing covers the whole frame, so it is used only when the
  // frame lies wholly inside what the windows show.
  if (auto* drawer = dynamic_cast<display::imageDrawerAt*>(root_);
      drawer != nullptr && !mono_ && image::Rectangle{off_, off_ + size_} == clip_) {
    drawer_ = drawer;
    frame_ = image::RGBA(image::Rect(0, 0, size_.X, size_.Y));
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

void Surface::draw(const image::Image& img) {
  if (base::Status st = drawer_->DrawImageAt(off_.X, off_.Y, img); !st) {
    base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
  }
}

void Surface::set(int x, int y, image::Color c) {
  const image::Point p{x + off_.X, y + off_.Y};
  if (clip_.Contains(p)) root_->Set(p.X, p.Y, c);
}

bool Surface::Put(std::span<const uint8_t> coverage) {
  const int w = size_.X, h = size_.Y;
  if (coverage.size() != last_.size()) return false;
  if (drawer_ != nullptr) {
    if (valid_ && std::memcmp(coverage.data(), last_.data(), last_.size()) == 0) return false;
    uint8_t* px = frame_.Pix.data();
    for (uint8_t v : coverage) {
      std::memcpy(px, &rgba_[v], 4);
      px += 4;
    }
    std::memcpy(last_.data(), coverage.data(), last_.size());
    valid_ = true;
    draw(frame_);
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
    draw(img);
    return;
  }
  const image::Model model = root_->ColorModel();
  for (int y = 0; y < size_.Y; ++y) {
    for (int x = 0; x < size_.X; ++x) set(x, y, model.Convert(img.At(x, y)));
  }
}

}  // namespace visual
