// The thin seam between the Linux backend and the kernel: every system call
// the backend makes goes through Kernel, so tests can put a fake kernel in its
// place and check the requests and structures passed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace hardware::linux {

class Kernel {
 public:
  virtual ~Kernel() = default;
  // Each returns what the system call returns, or -errno when it fails.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // The contents of a small file, such as a sysfs parameter.
  virtual base::Result<std::string> ReadFile(const std::string& path) = 0;
  // The entry names of a directory, without "." and "..".
  virtual base::Result<std::vector<std::string>> ReadDir(const std::string& path) = 0;
};

// The real system calls.
Kernel& RealKernel();

}  // namespace hardware::linux
