// MPD through libmpdclient's asynchronous interface, on a socket connected
// without blocking: the greeting, the password, then "status" and
// "currentsong" followed by "idle player mixer options", again after every
// change. A command leaves the idle ("noidle"), goes out when the idle's
// reply is in, and the wait starts again; its effect comes back as a change
// like any other. A lost or refused connection empties the state and is tried again
// after a back-off; the loss is logged once, the return once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/address.h"
#include "player/backoff.h"
#include "player/player.h"

struct mpd_async;
struct mpd_parser;
struct mpd_status;
struct mpd_song;

namespace player {

class Mpd : public Connection {
 public:
  // How long one attempt may take from its start to the first state.
  static constexpr std::chrono::seconds kAttemptTime{10};

  Mpd(Address address, Clock::time_point firstAttempt);
  ~Mpd() override;
  Mpd(const Mpd&) = delete;
  Mpd& operator=(const Mpd&) = delete;

  const State& Current() const override { return state_; }
  int Fd() const override;
  uint32_t Events() const override;
  Clock::time_point Deadline() const override;
  bool Advance(uint32_t events, Clock::time_point now) override;
  void Send(const Command& command) override;

 private:
  enum class Phase { Waiting, Resolving, Connecting, Talking };
  enum class Reply { Password, Status, Song, Idle, Command };
  struct Lookup;

  void start(Clock::time_point now);
  void resolved(Clock::time_point now);
  void connectNext(Clock::time_point now);
  void connected(Clock::time_point now);
  bool talk(uint32_t events, Clock::time_point now);
  bool line(char* text, Clock::time_point now);
  void ask();
  void sendPending();
  void commit(Clock::time_point now);
  bool fail(const base::Error& err, Clock::time_point now);
  void close();

  Address address_;
  Backoff backoff_;
  Phase phase_ = Phase::Waiting;
  Clock::time_point deadline_;
  State state_;
  bool reported_ = false;  // the outage has been logged
  bool greeted_ = false;
  bool fresh_ = false;  // this connection has not yet delivered a state

  Lookup* lookup_ = nullptr;              // a name being resolved
  std::vector<std::vector<char>> addrs_;  // sockaddr bytes still to try
  int socket_ = -1;                       // while connecting
  std::optional<base::Error> lastError_;  // of the last address tried

  mpd_async* async_ = nullptr;
  mpd_parser* parser_ = nullptr;
  std::vector<Reply> replies_;    // the replies still to come, in order
  std::vector<Command> pending_;  // to send once the idle in progress ends
  bool noidle_ = false;           // the idle in progress was asked to end
  mpd_status* status_ = nullptr;
  mpd_song* song_ = nullptr;
};

}  // namespace player
