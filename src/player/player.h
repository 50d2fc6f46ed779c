// The music player, as the front end's event loop drives it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/loop.h"
#include "config/structure.h"
#include "player/address.h"
#include "player/state.h"

namespace player {

// What the front end asks the player to do.
struct Command {
  enum class Kind {
    Volume,  // change the mixer volume by `points` (negative: down)
    Pause,   // toggle play and pause; plays when stopped
    Play,
    Stop,
    Next,
    Previous,
  };
  Kind kind;
  int points = 0;
};

// A music player as the front end sees it: what it is doing, and where its
// commands go. It does its I/O in the front end's event loop, with the
// descriptors and deadlines it registers there.
class Player {
 public:
  virtual ~Player() = default;

  // What the player is doing, as last reported.
  virtual const State& Current() const = 0;

  // Queues `command` for the player; it goes out with the coming I/O. A
  // player that is not reachable now drops it: a press of a key is not kept
  // for later.
  virtual void Send(const Command& command) = 0;
  // Whether the player has the action of `kind` at all.
  virtual bool Can(Command::Kind) const { return true; }

  // Registers the player's descriptors and deadlines with `loop`, which it
  // must outlive.
  virtual void Attach(base::Loop& loop) = 0;
};

// A player on one descriptor at a time, driven by one step: a descriptor to
// watch, a deadline to wake at, and a step that does what is due and reports
// whether the state changed. It never blocks.
class Connection : public Player {
 public:
  // The descriptor to watch and the epoll events to watch it for; -1 and 0
  // while there is nothing to wait for on a descriptor (between attempts).
  virtual int Fd() const = 0;
  virtual uint32_t Events() const = 0;

  // When Advance must run even if the descriptor stays quiet (the next
  // attempt to connect, the end of an attempt's time); time_point::max() for
  // never.
  virtual Clock::time_point Deadline() const = 0;

  // Does what is due at `now`: the I/O that `events` (epoll events on Fd, or
  // 0) allow and whatever deadline has passed. Returns true when Current
  // changed.
  virtual bool Advance(uint32_t events, Clock::time_point now) = 0;

  // Watches Fd for Events, runs Advance when it is ready or Deadline comes,
  // and after every wake-up of the loop watches what the player waits for
  // now (a command sent wants to write).
  void Attach(base::Loop& loop) override;

 private:
  void watch(bool stepped);

  base::Loop* loop_ = nullptr;
  int watched_ = -1;
  uint32_t events_ = 0;
};

using PlayerPtr = std::unique_ptr<Player>;

// The sources of the `player` block (MPD at its standard place when there is
// no block) behind one player::Sources (sources.h), MPD at `mpd` (the block's
// address as MpdAddress reads it, which the caller keeps for whatever else
// talks to MPD). `now` is when they should first try to connect. Errors: an
// unknown type ("player type \"x\" is not available"), a bad host.
base::Result<PlayerPtr> New(const std::optional<config::Player>& cfg, const std::optional<Address>& mpd,
                            Clock::time_point now);

}  // namespace player
