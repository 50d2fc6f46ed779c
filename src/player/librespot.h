// Spotify Connect through librespot (or raspotify): librespot runs the
// program its --onevent option names on every event, with the event in its
// environment; Sondril ships that program, sondril-event, which hands the
// event's variables over this socket and exits. The socket is the front
// end's: a Unix seqpacket socket (by default /run/sondril/librespot), its
// file readable and writable by its owner and group only, and every peer's
// credentials (SO_PEERCRED) checked: root, this process's user, or a
// process whose group, primary or supplementary, is this process's group.
//
// One connection carries one event, one packet of NAME=value entries, each
// ended by a NUL byte. The front end reads it without waiting; a peer that
// connects and sends nothing is dropped after a while. The events followed:
// track_changed (NAME, ARTISTS, ALBUM, DURATION_MS), playing and paused
// (POSITION_MS), seeked and position_correction, stopped,
// session_disconnected, volume_changed (VOLUME, 0 to 65535), and librespot
// 0.4's started, changed and volume_set. librespot takes no commands.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "player/backoff.h"
#include "player/player.h"

namespace player {

class Librespot : public Player {
 public:
  static constexpr const char* kDefaultSocket = "/run/sondril/librespot";
  // The most one event may take, and how long a peer may take to send it.
  static constexpr size_t kMaxEvent = 64 << 10;
  static constexpr std::chrono::seconds kPeerTime{2};

  Librespot(std::string socket, Clock::time_point firstAttempt);
  ~Librespot() override;
  Librespot(const Librespot&) = delete;
  Librespot& operator=(const Librespot&) = delete;

  const State& Current() const override { return state_; }
  void Send(const Command&) override {}
  bool Can(Command::Kind) const override { return false; }
  void Attach(base::Loop& loop) override;

  // One event's variables (the tests give them directly).
  void Take(const std::map<std::string, std::string>& event, Clock::time_point now);
  // Whether a peer of these credentials may hand events over.
  static bool Allowed(uid_t uid, gid_t gid, pid_t pid);

 private:
  struct Peer {
    int fd;
    Clock::time_point until;
  };
  void open(Clock::time_point now);
  void close();
  void accept(Clock::time_point now);
  void read(int fd, Clock::time_point now);
  void drop(int fd);

  std::string path_;
  Backoff backoff_;
  Clock::time_point retry_;
  bool refusedLogged_ = false;
  int listen_ = -1;
  std::vector<Peer> peers_;
  base::Loop* loop_ = nullptr;
  State state_;
};

}  // namespace player
