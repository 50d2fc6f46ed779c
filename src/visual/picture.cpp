// The image visual: a picture file, decoded once and fitted into the display
// keeping its aspect, centred on black; or the cover of the playing song.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "image/decode.h"
#include "visual/kinds.h"

namespace visual::detail {

namespace {

class Picture final : public Base {
 public:
  Picture(std::string name, display::DisplayPtr d, image::RGBA fitted)
      : Base(std::move(name), d), surface_(*d, RGB{255, 255, 255}, RGB{}), fitted_(std::move(fitted)) {}

  void Show() override { pending_ = true; }

  bool Render(const Context&) override {
    if (!pending_) return false;
    surface_.PutPicture(fitted_);
    pending_ = false;
    return true;
  }

  Clock::time_point NextChange(const Context&) const override { return Clock::time_point::max(); }

 private:
  Surface surface_;
  image::RGBA fitted_;
  bool pending_ = true;
};

// The cover of the playing song, as the front end hands it over; the
// picture at `path` (fitted once) while the song has none, else black.
class CoverPicture final : public Base, public CoverTarget {
 public:
  CoverPicture(std::string name, display::DisplayPtr d, std::shared_ptr<const image::RGBA> fallback)
      : Base(std::move(name), d),
        surface_(*d, RGB{255, 255, 255}, RGB{}),
        fallback_(std::move(fallback)),
        blank_(image::Rect(0, 0, surface_.Size().X, surface_.Size().Y)) {
    for (size_t i = 3; i < blank_.Pix.size(); i += 4) blank_.Pix[i] = 255;
  }

  void Show() override { pending_ = true; }

  bool Render(const Context&) override {
    if (!pending_) return false;
    const image::RGBA* shown = cover_ ? cover_.get() : fallback_ ? fallback_.get() : &blank_;
    surface_.PutPicture(*shown);
    pending_ = false;
    return true;
  }

  Clock::time_point NextChange(const Context&) const override { return Clock::time_point::max(); }

  CoverTarget* Cover() override { return this; }
  image::Point Size() const override { return surface_.Size(); }
  bool Mono() const override { return surface_.Mono(); }
  void Take(std::shared_ptr<const image::RGBA> cover) override {
    // No cover after none: the same picture stays.
    if (cover == nullptr && cover_ == nullptr) return;
    cover_ = std::move(cover);
    pending_ = true;
  }

 private:
  Surface surface_;
  std::shared_ptr<const image::RGBA> fallback_, cover_;
  image::RGBA blank_;
  bool pending_ = true;
};

// Reads and fits the picture at `path` for `d`.
base::Result<image::RGBA> load(const std::string& path, const display::Display& d) {
  const auto invalid = [&](const base::Error& cause) {
    return base::Fail(base::WrapMessage(fmt::format("invalid path {}: {}", base::Quote(path), cause.Message()), cause));
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return invalid(base::MakePathError("open", path, errno));
  base::Result<image::Decoded> decoded = image::Decode(fd);
  ::close(fd);
  if (!decoded) {
    if (auto* sys = base::As<base::SyscallError>(decoded.error()); sys != nullptr && sys->Op() == "read") {
      return invalid(base::MakePathError("read", path, sys->Errno()));
    }
    return invalid(decoded.error());
  }
  const image::Rectangle b = d.Bounds();
  return Fit(*decoded->Picture, {std::max(0, b.Dx()), std::max(0, b.Dy())});
}

}  // namespace

image::RGBA Fit(const image::Image& src, image::Point size) {
  image::RGBA out(image::Rect(0, 0, size.X, size.Y));
  const image::Rectangle b = src.Bounds();
  const long long sw = b.Dx(), sh = b.Dy();
  if (sw <= 0 || sh <= 0 || size.X <= 0 || size.Y <= 0) return out;
  // The largest size of the picture's aspect inside the display.
  long long dw = size.X, dh = sh * size.X / sw;
  if (dh > size.Y) {
    dh = size.Y;
    dw = std::max<long long>(1, sw * size.Y / sh);
  }
  dh = std::max<long long>(1, dh);
  const int ox = int((size.X - dw) / 2), oy = int((size.Y - dh) / 2);
  // Each pixel the average of the picture's pixels it covers (premultiplied).
  for (long long y = 0; y < dh; ++y) {
    const long long y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    for (long long x = 0; x < dw; ++x) {
      const long long x0 = x * sw / dw, x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      unsigned long long r = 0, g = 0, bl = 0, n = 0;
      for (long long sy = y0; sy < y1; ++sy) {
        for (long long sx = x0; sx < x1; ++sx) {
          const image::RGBA64Value c = src.At(b.Min.X + int(sx), b.Min.Y + int(sy)).RGBA();
          r += c.R;
          g += c.G;
          bl += c.B;
          ++n;
        }
      }
      // Over black: the premultiplied channels are the colour.
      out.SetPixel(ox + int(x), oy + int(y),
                   image::RGBAColor{uint8_t(r / n >> 8), uint8_t(g / n >> 8), uint8_t(bl / n >> 8), 255});
    }
  }
  // The rest is opaque black.
  for (size_t i = 3; i < out.Pix.size(); i += 4) out.Pix[i] = 255;
  return out;
}

base::Result<VisualPtr> NewPicture(std::string name, display::DisplayPtr d, const std::string& path) {
  auto fitted = load(path, *d);
  if (!fitted) return base::Fail(fitted.error());
  return VisualPtr(std::make_unique<Picture>(std::move(name), std::move(d), std::move(*fitted)));
}

base::Result<VisualPtr> NewCover(std::string name, display::DisplayPtr d, const std::optional<std::string>& path) {
  std::shared_ptr<const image::RGBA> fallback;
  if (path) {
    auto fitted = load(*path, *d);
    if (!fitted) return base::Fail(fitted.error());
    fallback = std::make_shared<const image::RGBA>(std::move(*fitted));
  }
  return VisualPtr(std::make_unique<CoverPicture>(std::move(name), std::move(d), std::move(fallback)));
}

}  // namespace visual::detail
