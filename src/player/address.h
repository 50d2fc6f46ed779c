// Where the player listens, from the `host` and `password` settings and, when
// `host` is empty, the environment that MPD's own clients read.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace player {

struct Address {
  // A Unix socket: a path, or "@name" for an abstract socket. Empty for TCP.
  std::string path;
  // TCP: a host name or address (IPv6 without brackets) and a port number.
  std::string host;
  std::string port;
  std::string password;

  // The path, or host:port ([host]:port for IPv6), for log entries.
  std::string String() const;
  bool operator==(const Address&) const = default;
};

inline constexpr std::string_view kDefaultHost = "localhost";
inline constexpr std::string_view kDefaultPort = "6600";

// `host` is "host:port", "host", "[v6]:port", a socket path starting with "/"
// or "@", or empty. Empty takes $MPD_HOST (which may be "password@host") and
// $MPD_PORT, passed here as `envHost` and `envPort` (null when unset), and
// else localhost:6600. A `password` that is set wins over one from the
// environment. Errors name what is wrong ("invalid port \"x\"", a socket
// path longer than a Unix socket holds, a password with a line break).
base::Result<Address> ParseAddress(std::string_view host, std::string_view password, const char* envHost,
                                   const char* envPort);

}  // namespace player
