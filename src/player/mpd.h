// MPD over a socket connected and read without blocking: the greeting, the
// password, then "status" and "currentsong" followed by "idle player mixer
// options", again after every change (at most kAskInterval apart, however
// fast the player changes). A command leaves the idle ("noidle"), goes out
// when the idle's reply is in, and the wait starts again; its effect comes
// back as a change like any other. The replies are read here, line by line
// (libmpdclient parses the pairs): a line is taken up to kMaxLine (the rest
// of it dropped), a reply may take kMaxReply, and a reply asked for must be
// in within kReplyTime; past either of these the connection is dropped. A lost or refused connection empties the
// state and is tried again after a back-off; the loss is logged once, the
// return once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/address.h"
#include "player/backoff.h"
#include "player/player.h"

struct mpd_parser;
struct mpd_status;
struct mpd_song;

namespace player {

class Lookup;

// Reads an audio format as MPD writes it ("44100:24:2", "44100:f:2",
// "dsd64:2", "352800:dsd:2", "*" for a part left open) into the rate, bits,
// channels and samples of `s`; a part it cannot read is left unknown (0).
void ParseAudioFormat(std::string_view text, State& s);

class Mpd : public Connection {
 public:
  // How long one attempt may take from its start to the first state.
  static constexpr std::chrono::seconds kAttemptTime{10};
  // How long a reply asked for may take (an idle waits as long as it must).
  static constexpr std::chrono::seconds kReplyTime{10};
  // The longest line and reply taken; a tag value is cut to kMaxValue.
  static constexpr size_t kMaxLine = size_t(64) << 10;
  static constexpr size_t kMaxReply = size_t(1) << 20;
  static constexpr size_t kMaxValue = 1024;
  // The shortest time between two questions for the state: a player that
  // changes faster is shown at this rate, the visuals' frame rate.
  static constexpr std::chrono::microseconds kAskInterval{1000000 / 30};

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

  void start(Clock::time_point now);
  void resolved(Clock::time_point now);
  void connectNext(Clock::time_point now);
  void connected(Clock::time_point now);
  bool talk(uint32_t events, Clock::time_point now);
  bool flush(Clock::time_point now);
  bool line(char* text, Clock::time_point now);
  void command(std::string_view name, std::string_view arg = {});
  void expect(Reply reply, Clock::time_point now);
  void ask(Clock::time_point now);
  void sendPending(Clock::time_point now);
  Clock::time_point replyDeadline() const;
  void commit(Clock::time_point now);
  bool fail(const base::Error& err, Clock::time_point now);
  void close();

  Address address_;
  Backoff backoff_;
  Phase phase_ = Phase::Waiting;
  Clock::time_point deadline_;
  State state_;
  bool greeted_ = false;
  bool fresh_ = false;  // this connection has not yet delivered a state

  std::unique_ptr<Lookup> lookup_;        // a name being resolved
  std::vector<std::vector<char>> addrs_;  // sockaddr bytes still to try
  int socket_ = -1;                       // while connecting
  std::optional<base::Error> lastError_;  // of the last address tried

  int fd_ = -1;                                         // the connection while talking
  bool skipping_ = false;                               // the rest of a line past kMaxLine is dropped
  std::string in_;                                      // received, not yet taken as lines
  std::string out_;                                     // to send
  size_t replyBytes_ = 0;                               // of the reply coming in
  Clock::time_point progress_{};                        // the last reply in, or the first asked for since
  Clock::time_point askAt_ = Clock::time_point::max();  // a question for the state held back until then
  Clock::time_point lastAsk_{};
  mpd_parser* parser_ = nullptr;
  std::vector<Reply> replies_;    // the replies still to come, in order
  std::vector<Command> pending_;  // to send once the idle in progress ends
  bool noidle_ = false;           // the idle in progress was asked to end
  State audio_;                   // the audio format of the status coming in
  mpd_status* status_ = nullptr;
  mpd_song* song_ = nullptr;
};

}  // namespace player
