// The sound the front end shows: the audio source of the `audio` block,
// opened only while a shown visual hears it and the player plays (a source
// whose sound leads, the tap's ring, whatever the player says). Its
// descriptors are watched in the event loop while it is open, and it is read
// once per wake-up in which any was ready; a source without descriptors is
// read on the loop's timer instead (Deadline).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/source.h"
#include "base/loop.h"
#include "config/structure.h"
#include "player/backoff.h"

namespace frontend {

class Sound {
 public:
  // The source of `cfg`; without an `audio` block, MPD's FIFO output at
  // kDefaultFifo in 44100:16:2. Errors are the block's.
  static base::Result<std::unique_ptr<Sound>> New(const std::optional<config::Audio>& cfg);

  static constexpr const char* kDefaultFifo = "/tmp/mpd.fifo";
  // The longest wait before a source without descriptors is tried again.
  static constexpr std::chrono::seconds kPolledRetry{1};

  Sound(audio::SourcePtr source, std::string where);
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // Watches the source's descriptors in `loop` (which it must outlive)
  // while it is open, reads it after a wake-up in which any was ready, and
  // wakes the loop for the next attempt to open it.
  void Attach(base::Loop& loop);

  // Opens the source when `wanted` and due (a failed attempt waits as the
  // player's connection does: 1 s doubling to 30 s), closes it when not. A
  // source without descriptors is read here, every `period`.
  void Want(bool wanted, audio::Clock::time_point now, audio::Clock::duration period = std::chrono::milliseconds(33));

  // The next attempt to open the source, or the next read of one without
  // descriptors; time_point::max() when none is due.
  audio::Clock::time_point Deadline() const;

  // Whether the source's sound says what plays (the tap, squeezelite).
  bool Leads() const { return source_->Leads(); }
  // Whether such a source delivered sound at its last reads.
  bool Sounding(audio::Clock::time_point now) const;

  // Reads everything the source has, without blocking.
  void Read(audio::Clock::time_point now);

  // The analyser while the source is open, else nullptr.
  const audio::Analyser* Audio() const { return source_->IsOpen() ? &analyser_ : nullptr; }

 private:
  bool open(audio::Clock::time_point now);
  void retryLater(audio::Clock::time_point now);
  void close();
  void watch();

  audio::SourcePtr source_;
  std::string where_;  // the FIFO's path or the device, for the log
  audio::Analyser analyser_;
  base::Loop* loop_ = nullptr;
  std::vector<pollfd> ready_;  // what the loop saw of each descriptor, in the source's order
  std::vector<int> watched_;   // the descriptors in the loop
  bool pending_ = false;       // some descriptor was ready in this wake-up
  bool wanted_ = false;
  bool failing_ = false;  // the last attempt failed and was logged
  player::Backoff backoff_;
  audio::Clock::time_point retry_{};
  audio::Clock::time_point nextRead_{};  // of a source without descriptors
  audio::Clock::duration period_{};
  audio::Clock::time_point moved_{};  // its last read that brought frames
};

}  // namespace frontend
