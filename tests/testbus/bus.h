// A private D-Bus session bus (dbus-daemon) for tests, and real MPRIS
// players on it: mpv with its MPRIS plug-in (mpv-mpris) playing generated
// tracks, steered and watched with playerctl. Nothing here touches the
// machine's own buses.
#pragma once

#include <string>
#include <vector>

namespace testbus {

// What is missing to run them ("dbus-daemon", "mpv", "the mpv-mpris plug-in",
// "playerctl", "sox", "metaflac"), or empty.
std::string Missing();

class Bus {
 public:
  // Starts dbus-daemon on a socket of its own; throws when it cannot.
  Bus();
  ~Bus();
  // Ends the daemon, and starts it again on the same socket.
  void Stop();
  void Start();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The bus's address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return address_; }
  const std::string& Dir() const { return dir_; }

  // Runs playerctl with `args` on this bus for the player `player`; its
  // standard output without the last line break.
  std::string Playerctl(const std::string& player, const std::vector<std::string>& args) const;

 private:
  std::string dir_, address_;
  int pid_ = -1;
  bool fixed_ = false;  // restarted: the socket's path is the first one's
};

// mpv playing one generated track (a quiet sine, tagged with `title`,
// `artist` and `album`) in a loop, on `bus`, with no sound output. It
// registers as org.mpris.MediaPlayer2.mpv; a second one adds its process id.
class Mpv {
 public:
  Mpv(const Bus& bus, const std::string& title, const std::string& artist, const std::string& album,
      bool paused = false);
  ~Mpv();
  Mpv(const Mpv&) = delete;
  Mpv& operator=(const Mpv&) = delete;
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};

}  // namespace testbus
