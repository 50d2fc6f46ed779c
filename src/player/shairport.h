// AirPlay through shairport-sync's metadata pipe (a FIFO it writes, by
// default /tmp/shairport-sync-metadata), read without blocking in the loop.
// The pipe carries items of a type and a code, each as a line protocol:
//
//   <item><type>73736e63</type><code>70626567</code><length>0</length></item>
//   <item><type>636f7265</type><code>6d696e6d</code><length>4</length>
//   <data encoding="base64">
//   V2FpdA==</data></item>
//
// (type and code: four ASCII characters as 8 hex digits; length: the
// decoded payload's bytes). The source follows the play session
// (pbeg/pend), pauses and resumes (pfls/prsm), the song's tags, sent as a
// bundle between mdst and mden (minm title, asar artist, asal album, asaa
// album artist, asgn genre, astm duration), the progress (prgr), the
// sender's volume (pvol) and the cover (PICT, the picture whole, after the
// song's tags). The pipe gives nothing to send commands to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "player/backoff.h"
#include "player/player.h"

namespace player {

// Splits the pipe's bytes into items, fed in pieces of any size: an item may
// arrive in many reads, and a reader that opens the pipe mid-item skips to
// the next "<item>". A payload over the limit of its code is skipped while
// it streams past, never held; anything that does not follow the format is
// dropped up to the next item.
class ShairportItems {
 public:
  using Item = std::function<void(uint32_t type, uint32_t code, std::string_view payload)>;
  // The most a payload may take: a picture (PICT), anything else.
  static constexpr size_t kMaxPicture = size_t(8) << 20;
  static constexpr size_t kMaxOther = size_t(64) << 10;

  explicit ShairportItems(Item item) : item_(std::move(item)) {}
  void Feed(std::string_view bytes);
  // Forgets a partial item (the pipe was opened anew).
  void Reset();
  // Items skipped as too large or malformed, for the tests and the debug log.
  size_t Skipped() const { return skipped_; }

 private:
  enum class Phase { Seek, Header, DataOpen, Data, DataClose, Close };
  void header();
  void payloadByte(char c);
  void skip();

  Item item_;
  Phase phase_ = Phase::Seek;
  size_t seek_ = 0;   // how much of "<item>" was seen
  std::string text_;  // the header or tag being matched
  uint32_t type_ = 0, code_ = 0;
  size_t length_ = 0, chars_ = 0, want_ = 0;  // payload bytes, base64 chars read and expected
  bool keep_ = false;
  std::string payload_;
  uint32_t quad_ = 0;
  int quadLen_ = 0, pad_ = 0;
  size_t skipped_ = 0;
};

// The four ASCII characters of `code` as the pipe's number for them.
constexpr uint32_t Code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}

class Shairport : public Player {
 public:
  static constexpr const char* kDefaultPipe = "/tmp/shairport-sync-metadata";

  Shairport(std::string pipe, Clock::time_point firstAttempt);
  ~Shairport() override;
  Shairport(const Shairport&) = delete;
  Shairport& operator=(const Shairport&) = delete;

  const State& Current() const override { return state_; }
  void Send(const Command&) override {}
  bool Can(Command::Kind) const override { return false; }
  void Attach(base::Loop& loop) override;

  // One item, as the pipe gave it (the tests feed them directly).
  void Take(uint32_t type, uint32_t code, std::string_view payload, Clock::time_point now);

 private:
  void open(Clock::time_point now);
  void close();
  void read(Clock::time_point now);
  void commit();

  std::string pipe_;
  Backoff backoff_;
  Clock::time_point retry_;
  int fd_ = -1;
  base::Loop* loop_ = nullptr;
  ShairportItems items_;
  Clock::time_point now_{};  // of the read in progress
  Song bundle_;              // the tags of the bundle being received
  std::optional<std::chrono::milliseconds> bundleLength_;
  bool tagged_ = false;  // the song's duration came with its tags
  State state_;
};

}  // namespace player
