#include "sim/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

namespace sim {
namespace {

struct Failure {
  std::string message;
};

void onError(png_structp png, png_const_charp message) {
  static_cast<Failure*>(png_get_error_ptr(png))->message = message;
  std::longjmp(png_jmpbuf(png), 1);
}

void onWarning(png_structp, png_const_charp) {}

// Everything libpng touches between setjmp and longjmp lives outside the
// function that calls setjmp, so no local needs to survive the jump.
bool encode(std::FILE* f, const Picture& p, Failure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
  if (png == nullptr) {
    failure.message = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (failure.message.empty()) failure.message = "out of memory";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.Width), static_cast<png_uint_32>(p.Height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(p.Width) * 3;
  for (int y = 0; y < p.Height; ++y) {
    png_write_row(png, p.RGB.data() + static_cast<size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

base::Status WritePNG(const std::string& path, const Picture& p) {
  if (p.Width <= 0 || p.Height <= 0 ||
      p.RGB.size() != static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height) * 3) {
    return base::Fail(base::Errorf("png: cannot write a picture of {}x{} pixels", p.Width, p.Height));
  }
  // A new file of a name nobody could know in advance: a link or file
  // planted beside `path` is never written through. rename then replaces
  // whatever is at `path` itself, a link included, without following it.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", temp, errno));
  // mkostemp makes the file private; a picture is as readable as any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0644 & ~mask);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return base::Fail(base::MakePathError("open", temp, err));
  }
  Failure failure;
  const bool ok = encode(f, p, failure);
  const bool flushed = std::fflush(f) == 0;
  const int flushErr = errno;
  std::fclose(f);
  if (!ok || !flushed) {
    std::remove(temp.c_str());
    if (!ok) return base::Fail(base::New("png: " + failure.message));
    return base::Fail(base::MakePathError("write", temp, flushErr));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    return base::Fail(base::MakePathError("rename", temp, err));
  }
  return {};
}

}  // namespace sim
