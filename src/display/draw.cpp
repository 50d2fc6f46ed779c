#include "display/draw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"

namespace display {

void DrawImage(Display& d, const image::Image& img) {
  if (auto* drawer = dynamic_cast<imageDrawer*>(&d)) {
    base::log::Trace("using DrawImage");
    if (base::Status st = drawer->DrawImage(img); !st) {
      base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
    }
    return;
  }
  if (auto* drawer = dynamic_cast<imageDrawerAt*>(&d)) {
    base::log::Trace("using DrawImageAt");
    if (base::Status st = drawer->DrawImageAt(0, 0, img); !st) {
      base::log::Warning("image draw failed", {base::log::ErrorField(st.error())});
    }
    return;
  }
  base::log::Trace("using slow cooked draw");
}

image::Rectangle Shown(const Display& d) {
  if (dynamic_cast<const imageDrawer*>(&d) == nullptr && dynamic_cast<const imageDrawerAt*>(&d) == nullptr) return {};
  const image::Rectangle b = d.Bounds();
  return image::Rect(0, 0, b.Max.X, b.Max.Y).Intersect(b);
}

namespace {

// The smallest rectangle holding both; an empty one adds nothing.
image::Rectangle join(const image::Rectangle& a, const image::Rectangle& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {{std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y)},
          {std::max(a.Max.X, b.Max.X), std::max(a.Max.Y, b.Max.Y)}};
}

}  // namespace

PictureFile::PictureFile(std::string name, image::Rectangle least, size_t maxBytes)
    : name_(std::move(name)), least_(least), maxBytes_(maxBytes) {}

base::Status PictureFile::Draw(Display& d) {
  if (failed_) return base::Fail(*failed_);
  const image::Rectangle shown = Shown(d);
  // What the display shows of the picture must have been kept; what lies
  // outside the picture needs no decoding.
  if (!decoded_ || !shown.Intersect(decoded_->Full).In(kept_)) {
    if (auto st = decode(join(join(kept_, least_), shown)); !st) return st;
  }
  DrawImage(d, *decoded_->Picture);
  return {};
}

base::Status PictureFile::decode(image::Rectangle keep) {
  decoded_.reset();  // the old picture goes before the new one is made
  decodes_++;
  auto fail = [this](base::Error err) {
    failed_ = err;
    return base::Fail(std::move(err));
  };
  // Opened without blocking: a FIFO or a device must not hold the program
  // up, and only a regular file is read.
  int fd;
  do {
    fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(base::MakePathError("open", name_, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(base::Errorf("{} is not a regular file", name_));
  }

  image::Limits limits;
  limits.Keep = keep;
  limits.MaxBytes = maxBytes_;
  base::Result<image::Decoded> decoded = image::Decode(fd, limits);
  if (!decoded) {
    ::close(fd);
    const base::Error& err = decoded.error();
    // A failed read names the file, like the open error.
    if (auto* sys = base::As<base::SyscallError>(err); sys != nullptr && sys->Op() == "read") {
      return fail(base::MakePathError("read", name_, sys->Errno()));
    }
    return fail(err);
  }
  decoded_ = std::move(*decoded);
  kept_ = keep;
  // The descriptor is released even when close reports an error; it is not retried.
  if (::close(fd) != 0) return fail(base::MakePathError("close", name_, errno));
  return {};
}

base::Status DrawImageFile(Display& d, const std::string& name) { return PictureFile(name).Draw(d); }

}  // namespace display
