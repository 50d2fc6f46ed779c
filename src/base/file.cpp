#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base {

Result<std::string> ReadFile(const std::string& name, size_t limit) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(MakePathError("open", name, errno));
  // Read straight into the string, grown as it fills: a buffer on the stack
  // would leave its pages resident for the whole run.
  std::string data;
  size_t used = 0;
  for (;;) {
    if (data.size() - used < 4096) data.resize(std::max<size_t>(2 * data.size(), used + 4096));
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(MakePathError("read", name, err));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - used) {
      ::close(fd);
      return Fail(MakePathError("read", name, EFBIG));
    }
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(used);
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
