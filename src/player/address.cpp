/*
 * Turns the `host` and `password` settings, or the $MPD_HOST and $MPD_PORT values when `host` is
 * empty, into an Address. A setting that starts with "/" or "@" becomes a socket path and loses
 * its port. Anything else goes through splitHostPort, which fills host and port and keeps
 * kDefaultPort when no port is given. Every result has its path length and password checked before
 * it is returned.
 */
#include "player/address.h"

#include <sys/un.h>

#include <algorithm>

#include "base/text.h"

namespace player {
namespace {

// Only 1 to 5 decimal digits are accepted, so stoi cannot overflow. "0" and "99999" pass the digit
// test but fail the range test.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int n = std::stoi(std::string(port));
  return n > 0 && n <= 65535;
}

// host, host:port, [v6], [v6]:port or a bare v6 address, into `a`.
base::Status splitHostPort(std::string_view text, Address& a) {
  // The port is given only when text names one, so the caller's default survives: "[::1]:6600"
  // gives host "::1" and port "6600", while "[::1]" gives host "::1" alone.
  std::string_view host = text, port;
  bool hasPort = false;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return base::Fail(base::Errorf("invalid host {}", base::Quote(text)));
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return base::Fail(base::Errorf("invalid host {}", base::Quote(text)));
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    // One colon: host:port. More: an IPv6 address alone.
    const auto colon = text.find(':');
    // "a:b" splits into host "a" and port "b". "fe80::1" has a second colon and is kept whole as
    // the host. "host:" yields an empty port, which validPort refuses.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      hasPort = true;
    }
  }
  // ":6600" and "[]" fail here.
  if (host.empty()) return base::Fail(base::Errorf("invalid host {}", base::Quote(text)));
  if (hasPort && !validPort(port)) return base::Fail(base::Errorf("invalid port {}", base::Quote(port)));
  a.host = host;
  if (hasPort) a.port = port;
  return {};
}

bool isSocket(std::string_view host) { return host.starts_with('/') || host.starts_with('@'); }

}  // namespace

std::string Address::String() const {
  if (!path.empty()) return path;
  // Any colon in host means IPv6, so "::1" with port "6600" prints as "[::1]:6600".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

base::Result<Address> ParseAddress(std::string_view host, std::string_view password, const char* envHost,
                                   const char* envPort) {
  Address a;
  a.port = kDefaultPort;
  if (!host.empty()) {
    if (isSocket(host)) {
      a.path = host;
    } else if (auto st = splitHostPort(host, a); !st) {
      return base::Fail(st.error());
    }
  } else {
    std::string_view env = envHost != nullptr ? envHost : "";
    // "password@host"; a leading "@" is an abstract socket's name instead.
    if (const auto at = env.find('@'); at != std::string_view::npos && at > 0) {
      a.password = env.substr(0, at);
      env = env.substr(at + 1);
    }
    if (env.empty()) {
      a.host = kDefaultHost;
    } else if (isSocket(env)) {
      a.path = env;
    } else {
      a.host = env;
    }
    if (envPort != nullptr && *envPort != '\0') {
      if (!validPort(envPort)) return base::Fail(base::Errorf("invalid port {} in MPD_PORT", base::Quote(envPort)));
      a.port = envPort;
    }
  }
  // A socket has no port, so the default port and any $MPD_PORT are discarded here.
  if (!a.path.empty()) {
    a.port.clear();
    // The kernel's sockaddr_un holds a path of 107 bytes and its end.
    constexpr size_t kMaxPath = sizeof(sockaddr_un{}.sun_path) - 1;
    if (a.path.size() > kMaxPath) {
      return base::Fail(
          base::Errorf("socket path {} is longer than a socket can take ({} bytes)", base::Quote(a.path), kMaxPath));
    }
  }
  if (!password.empty()) a.password = password;
  // Checked after the setting has replaced the environment's password, so whichever password is
  // kept is the one tested.
  if (a.password.find_first_of("\r\n") != std::string::npos) {
    return base::Fail(base::New("the password holds a line break, which MPD cannot take"));
  }
  return a;
}

}  // namespace player
