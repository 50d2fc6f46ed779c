// Where the frames come from: MPD's FIFO output, an ALSA capture device, the
// sound tap's ring or squeezelite's visualiser export. The event loop opens a
// source only while something shows the sound, watches its descriptors, and
// calls Read when one is readable; the shared-memory sources have none and
// are read on a deadline (Polled). Nothing here blocks.
#pragma once

#include <poll.h>

#include <memory>
#include <span>
#include <vector>

#include "audio/audio.h"

namespace audio {

struct ReadResult {
  size_t frames = 0;        // frames delivered into the analyser
  bool fdsChanged = false;  // Fds() differ now: watch the new ones
};

class Source {
 public:
  virtual ~Source() = default;

  // Opens the FIFO or device and resets the analyser to its format. An error
  // (no such FIFO yet, a busy device) is for the caller to retry later.
  virtual base::Status Open(Analyser& a) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // The descriptors to watch while open, with the events to watch for.
  virtual std::span<const pollfd> Fds() const = 0;

  // Whether it has no descriptors and is read on a deadline instead, at the
  // frame rate of what shows it.
  virtual bool Polled() const { return false; }

  // Whether the sound itself says what plays (the tap sees every player's
  // sound; squeezelite says whether it runs): the visuals then follow the
  // sound and not the player.
  virtual bool Leads() const { return false; }

  // Reads everything available without blocking and delivers the whole
  // frames into `a`; what the analyser cannot keep is dropped, so the
  // writer never stalls. `revents` are what poll reported for Fds() (empty:
  // just try). An error means the source is lost: close it and retry later.
  virtual base::Result<ReadResult> Read(Analyser& a, Clock::time_point now, std::span<const pollfd> revents = {}) = 0;
};

using SourcePtr = std::unique_ptr<Source>;

// The source of the `audio` block, closed.
SourcePtr NewSource(const Settings& s);
SourcePtr NewFifo(std::string path, Format f);
SourcePtr NewAlsa(std::string device, Format f);
SourcePtr NewTap(std::string path);
// `path`: as CheckSqueezelite allows.
SourcePtr NewSqueezelite(std::string path);

}  // namespace audio
