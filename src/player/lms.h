// A Squeezebox player (squeezelite, a Squeezebox) on a Lyrion / Logitech
// Media Server, through the server's command line interface on TCP (port
// 9090): one line per request and per reply, every token percent-encoded,
// tagged values as name:value. The source asks for the players when it is
// given none ("players 0 100", the first one listed), then subscribes to the
// player's status ("<player> status - 1 tags:... subscribe:0"), which the
// server sends again whole on every change of the player or its playlist;
// nothing is polled. The knob's actions are CLI commands to the player.
//
// The address is "host:port/player", the player by its MAC address after the
// "/"; host and port default to localhost:9090.
#pragma once

#include <netdb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/backoff.h"
#include "player/player.h"

namespace player {

class Lookup;

// The CLI's token encoding: every byte but letters, digits and "-_.~"
// becomes %XX.
std::string LmsEncode(std::string_view token);
// And back; a bad escape is kept as it is.
std::string LmsDecode(std::string_view token);

class Lms : public Player {
 public:
  static constexpr size_t kMaxLine = 64 << 10;

  // `address` as the `host` setting gives it; errors name what is wrong.
  static base::Result<std::unique_ptr<Lms>> Make(std::string_view address, Clock::time_point firstAttempt);
  ~Lms() override;
  Lms(const Lms&) = delete;
  Lms& operator=(const Lms&) = delete;

  const State& Current() const override { return state_; }
  void Send(const Command& command) override;
  void Attach(base::Loop& loop) override;

  // One line from the server, decoded as it comes (the tests give them).
  void Line(std::string_view line, Clock::time_point now);
  const std::string& PlayerId() const { return player_; }

 private:
  Lms(std::string host, std::string port, std::string player, Clock::time_point first);
  void start(Clock::time_point now);
  void resolved(Clock::time_point now);
  void connectNext(Clock::time_point now);
  void io(uint32_t events, Clock::time_point now);
  void fail(const base::Error& err, Clock::time_point now);
  void close();
  void write(std::string line);
  void watch();
  void subscribe();

  // The cover's URL on the server's web port from a song's tags; empty: none.
  std::string coverUrl(std::string_view coverId, std::string_view artwork) const;
  static constexpr int kWebPort = 9000;

  std::string host_, port_, wanted_;  // wanted_: the player the address names, or empty
  std::string player_;                // the player followed
  Backoff backoff_;
  Clock::time_point retry_;
  bool up_ = false;                 // a status came on this connection
  std::unique_ptr<Lookup> lookup_;  // a name being resolved
  std::vector<std::vector<char>> addrs_;
  int fd_ = -1;
  bool connecting_ = false;
  int watched_ = -1;
  uint32_t events_ = 0;
  std::string in_, out_;
  bool skipping_ = false;  // a line over the limit is passing
  base::Loop* loop_ = nullptr;
  State state_;
};

}  // namespace player
