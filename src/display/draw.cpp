#include "display/draw.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "image/decode.h"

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

base::Status DrawImageFile(Display& d, const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(base::MakePathError("open", name, errno));

  base::Result<image::Decoded> decoded = image::Decode(fd);
  if (!decoded) {
    ::close(fd);
    const base::Error& err = decoded.error();
    // A failed read names the file, like the open error.
    if (auto* sys = base::As<base::SyscallError>(err); sys != nullptr && sys->Op() == "read") {
      return base::Fail(base::MakePathError("read", name, sys->Errno()));
    }
    return base::Fail(err);
  }
  DrawImage(d, *decoded->Picture);
  // The descriptor is released even when close reports an error; it is not retried.
  if (::close(fd) != 0) return base::Fail(base::MakePathError("close", name, errno));
  return {};
}

}  // namespace display
