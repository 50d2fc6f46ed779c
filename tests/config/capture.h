// Captures what a piece of code writes to a file descriptor (standard output
// or the logger's output) into a string.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testutil {

inline std::string CaptureFd(int fd, const std::function<void()>& body) {
  std::fflush(nullptr);
  char path[] = "/tmp/sondril-capture-XXXXXX";
  int tmp = mkstemp(path);
  unlink(path);
  int saved = dup(fd);
  dup2(tmp, fd);
  body();
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string out;
  lseek(tmp, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(tmp);
  return out;
}

}  // namespace testutil
