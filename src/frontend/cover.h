// The cover of the playing song for the visuals that show it. A worker thread
// gets the picture: from MPD, on a connection of its own (`readpicture`, the
// one embedded in the file, then `albumart`, a cover file in the song's
// folder); from the bytes another source sent (AirPlay's picture); or from
// the file a file:// URL names (an MPRIS player's art). It decodes it, fits
// it to each visual and dithers it for black and white panels; the loop only
// hands the results over. A cover of several MB
// takes its time on the worker, never on the loop. Made only when some visual
// shows the cover: otherwise no thread runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/loop.h"
#include "frontend/http.h"
#include "image/image.h"
#include "player/address.h"
#include "player/state.h"
#include "visual/visual.h"

namespace frontend {

// The most a cover may take: its file as MPD sends it, and the decoded
// picture. A larger one is skipped (an info line) as if the song had none;
// a large JPEG is decoded at a fraction of its size (see image::Limits::Fit).
inline constexpr size_t kCoverMaxFile = size_t(8) << 20;
inline constexpr size_t kCoverMaxDecode = size_t(48) << 20;

// The regular file a cover's file:// URL names: "file:///abs/path" or
// "file://localhost/abs/path", percent-decoded. Empty for anything else: a
// relative path, another host, a NUL, or a "." or ".." segment.
std::string CoverPath(std::string_view url);

// Reads the regular file at `path` whole, opened without blocking (a FIFO or
// a device is refused, never waited on); an error when it is not a regular
// file or is larger than `max`.
base::Result<std::vector<uint8_t>> ReadCoverFile(const std::string& path, size_t max = kCoverMaxFile);

// Dithers `img` in place to black and white by luminance with Floyd and
// Steinberg's error diffusion (serpentine rows); alpha is left as it is.
void Dither(image::RGBA& img);

class Covers {
 public:
  // Starts the worker, which connects to MPD at `mpd` when it is first asked
  // for an MPD song's cover; none: MPD is not one of the sources.
  Covers(std::optional<player::Address> mpd, std::vector<visual::CoverTarget*> targets);
  ~Covers();
  Covers(const Covers&) = delete;
  Covers& operator=(const Covers&) = delete;

  // Readable (an eventfd) when a cover is ready to be handed over.
  int Fd() const { return ready_; }

  // Asks for the cover of the song in `s` when it differs from the last one
  // asked: the picture or cover URL the source gave, else MPD's cover of the
  // song's file. A state with none of them has no cover, whatever the last
  // source showed.
  void Follow(const player::State& s);

  // Hands the covers ready to their visuals; true when any was handed.
  bool Deliver();

  // Watches Fd in `loop` (which it must outlive) and delivers when it is
  // readable; fetches http(s) covers in it. Unattached, such a cover is none.
  void Attach(base::Loop& loop);

 private:
  struct Fitted {
    uint64_t serial = 0;
    std::vector<std::shared_ptr<const image::RGBA>> covers;  // per target; nullptr: none
  };
  // What a cover is asked by; all empty: no cover.
  struct Request {
    std::string file;                            // an MPD song's
    std::string url;                             // a file:// URL (http(s): fetched on the loop)
    std::shared_ptr<const std::string> picture;  // the bytes themselves
    bool operator==(const Request&) const = default;
  };
  void post(Request r);
  void work();
  std::vector<uint8_t> fetch(const std::string& uri);
  std::vector<uint8_t> load(const Request& r);

  std::optional<player::Address> address_;
  std::vector<visual::CoverTarget*> targets_;
  std::vector<std::pair<image::Point, bool>> wants_;  // the targets' sizes and Mono, read by the worker
  int ready_ = -1;
  int stopFd_ = -1;  // an eventfd, readable once stopping: ends a connection being made
  Request asked_;    // the cover last asked for, on the loop's side
  bool everAsked_ = false;
  std::unique_ptr<HttpGet> http_;  // on the loop's side, once attached

  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  Request wanted_;       // the cover wanted
  uint64_t serial_ = 0;  // bumped with each request
  bool done_ = false;    // a result is waiting in result_
  Fitted result_;
  void* conn_ = nullptr;  // the worker's mpd_connection
  int connFd_ = -1;       // its socket, shut down to end a fetch when stopping
  std::thread worker_;
};

}  // namespace frontend
