#include "hardware/linux/kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"

namespace hardware::linux {
namespace {

class Real : public Kernel {
 public:
  int Open(const std::string& path, int flags) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    // errno is read straight after the failed call, before anything else can change it.
    return fd < 0 ? -errno : fd;
  }

  int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    int rc;
    do {
      rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : rc;
  }

  base::Result<std::string> ReadFile(const std::string& path) override { return base::ReadFile(path); }

  base::Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return base::Fail(base::MakePathError("open", path, errno));
    std::vector<std::string> names;
    // Entries come back in directory order, not sorted.
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
  }
};

}  // namespace

Kernel& RealKernel() {
  // Never destroyed: backends and the pins they made may outlive other statics.
  static auto* kernel = new Real;
  return *kernel;
}

}  // namespace hardware::linux
