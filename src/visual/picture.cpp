// The image visual: a picture file, decoded once and fitted into the display
// keeping its aspect, centred on black; or the cover of the playing song.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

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

  bool Render(const Context& ctx) override {
    if (!pending_) return false;
    surface_.PutPicture(fitted_, ctx.shift);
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

  bool Render(const Context& ctx) override {
    if (!pending_) return false;
    const image::RGBA* shown = cover_ ? cover_.get() : fallback_ ? fallback_.get() : &blank_;
    surface_.PutPicture(*shown, ctx.shift);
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
  // Opened without blocking, and only a regular file read: a FIFO or a
  // device would hold the set-up.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return invalid(base::MakePathError("open", path, errno));
  if (struct stat st{}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return invalid(base::New("not a regular file"));
  }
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

namespace {

// The source pixels an output pixel covers along one axis, when n source
// pixels map onto m: output pixel i spans [i n / m, (i + 1) n / m) of the
// source, and each source pixel weighs as much of it as it covers.
struct Tap {
  int from;                    // the first source pixel
  std::vector<double> weight;  // of from, from + 1, ...; they add up to 1
};

std::vector<Tap> taps(long long n, long long m) {
  std::vector<Tap> out(static_cast<size_t>(m));
  const double step = double(n) / double(m);
  for (long long i = 0; i < m; ++i) {
    const double a = double(i) * step, b = double(i + 1) * step;
    Tap& t = out[size_t(i)];
    t.from = int(a);
    for (long long s = t.from; s < n && double(s) < b; ++s) {
      const double w = std::min(b, double(s + 1)) - std::max(a, double(s));
      if (w > 0) t.weight.push_back(w / step);
      if (w <= 0 && t.weight.empty()) ++t.from;
    }
  }
  return out;
}

}  // namespace

image::RGBA Fit(const image::Image& src, image::Point size) {
  image::RGBA out(image::Rect(0, 0, size.X, size.Y));
  for (size_t i = 3; i < out.Pix.size(); i += 4) out.Pix[i] = 255;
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
  // Area averaging, one axis at a time: each source row shrunk (or widened)
  // to dw columns, then the rows to dh. Premultiplied colour over black: the
  // transparent parts turn black. Memory: 3 dw sh values.
  const std::vector<Tap> across = taps(sw, dw), down = taps(sh, dh);
  std::vector<float> rows(size_t(sh) * size_t(dw) * 3);
  std::vector<float> line(size_t(sw) * 3);
  for (long long y = 0; y < sh; ++y) {
    for (long long x = 0; x < sw; ++x) {
      const image::RGBA64Value c = src.At(b.Min.X + int(x), b.Min.Y + int(y)).RGBA();
      line[size_t(x) * 3] = float(c.R), line[size_t(x) * 3 + 1] = float(c.G), line[size_t(x) * 3 + 2] = float(c.B);
    }
    float* row = &rows[size_t(y) * size_t(dw) * 3];
    for (long long x = 0; x < dw; ++x) {
      const Tap& t = across[size_t(x)];
      for (size_t k = 0; k < t.weight.size(); ++k) {
        for (int ch = 0; ch < 3; ++ch)
          row[x * 3 + ch] += float(t.weight[k]) * line[(size_t(t.from) + k) * 3 + size_t(ch)];
      }
    }
  }
  for (long long y = 0; y < dh; ++y) {
    const Tap& t = down[size_t(y)];
    for (long long x = 0; x < dw; ++x) {
      float sum[3] = {0, 0, 0};
      for (size_t k = 0; k < t.weight.size(); ++k) {
        const float* p = &rows[((size_t(t.from) + k) * size_t(dw) + size_t(x)) * 3];
        for (int ch = 0; ch < 3; ++ch) sum[ch] += float(t.weight[k]) * p[ch];
      }
      auto to8 = [](float v) { return uint8_t(std::clamp(std::lround(v / 257.0f), 0L, 255L)); };
      out.SetPixel(ox + int(x), oy + int(y), image::RGBAColor{to8(sum[0]), to8(sum[1]), to8(sum[2]), 255});
    }
  }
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
