#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Result<std::string> ReadFile(const std::string& name, size_t limit) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(MakePathError("open", name, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(MakePathError("read", name, err));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - data.size()) {
      ::close(fd);
      return Fail(MakePathError("read", name, EFBIG));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd itself.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

}  // namespace base
