// sondril-event [SOCKET]: the program librespot's --onevent option names.
// librespot runs it on every event with the event in its environment; it
// hands the variables Sondril reads to the running front end over its
// socket (default /run/sondril/librespot) as one packet of NAME=value
// entries, each ended by a NUL byte, and exits. It never waits: librespot
// runs the next event only once this one has ended, so a front end that is
// not there, or busy, costs the event and nothing more.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDefaultSocket = "/run/sondril/librespot";
// The front end takes events of up to 64 KiB; one value is cut at 8 KiB.
constexpr size_t kMaxValue = 8 << 10;
constexpr const char* kNames[] = {"PLAYER_EVENT", "TRACK_ID", "NAME",        "ARTISTS",     "ALBUM_ARTISTS", "ALBUM",
                                  "NUMBER",       "COVERS",   "DURATION_MS", "POSITION_MS", "VOLUME"};

int fail(const char* path, const char* what) {
  std::fprintf(stderr, "sondril-event: %s: %s: %s\n", path, what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(stderr, "usage: sondril-event [SOCKET]\n");
    return argc > 2 ? 2 : 0;
  }
  const char* path = argc == 2 ? argv[1] : kDefaultSocket;
  std::string packet;
  for (const char* name : kNames) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    packet += name;
    packet += '=';
    packet.append(value, strnlen(value, kMaxValue));
    packet += '\0';
  }
  if (packet.empty()) return 0;  // not run by librespot

  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return fail(path, "connect");
  }
  std::strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(path, "socket");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail(path, "connect");
  if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
    return fail(path, "send");
  }
  ::close(fd);
  return 0;
}
