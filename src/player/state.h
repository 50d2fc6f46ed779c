// What the player is doing, as the front end knows it: the connection, the
// play state, the current song's tags, the position and the mixer. One value,
// replaced as a whole whenever the player reports a change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace player {

using Clock = std::chrono::steady_clock;

enum class PlayState { Unknown, Stop, Play, Pause };

// How the samples are coded: integers of `bits` bits, 32-bit floats, or DSD
// (one bit a sample, `sampleRate` then counting bytes, eight samples, a second).
enum class Samples { Integer, Float, Dsd };

// "play", "pause", "stop"; empty while unknown (not connected).
inline const char* Name(PlayState s) {
  switch (s) {
    case PlayState::Play: return "play";
    case PlayState::Pause: return "pause";
    case PlayState::Stop: return "stop";
    case PlayState::Unknown: break;
  }
  return "";
}

struct Song {
  // Tags; a tag the song does not have is empty.
  std::string artist, albumartist, title, album, name, track, date, genre, file;
  bool operator==(const Song&) const = default;
};

struct State {
  bool connected = false;
  PlayState state = PlayState::Unknown;
  Song song;  // all empty when stopped with no current song or not connected
  // Elapsed time as reported by the player at the instant `at`; while playing
  // it advances with the clock (see Elapsed).
  std::chrono::milliseconds elapsed{0};
  Clock::time_point at{};
  std::optional<std::chrono::milliseconds> duration;  // none: unknown (streams)
  int volume = -1;                                    // 0..100; -1: the player has no mixer
  unsigned bitrate = 0;                               // kbit/s; 0: unknown
  unsigned sampleRate = 0, bits = 0, channels = 0;    // 0: unknown
  Samples samples = Samples::Integer;
  // The source shown, as a listener knows it ("MPD", "AirPlay", an MPRIS
  // player's name); empty when it is not known.
  std::string source;
  // The song's cover from a source that does not keep covers by the song's
  // file as MPD does: a URL it names (file://, http://, https://), or the
  // picture's bytes as the source sent them (JPEG, PNG). Both empty: none.
  std::string coverUrl;
  std::shared_ptr<const std::string> picture;
  // Bumped by the player connection on every change of any field above, so a
  // visual can tell cheaply whether anything it reads may have changed.
  uint64_t version = 0;

  // The elapsed time at `now`: extrapolated while playing, capped at the duration.
  std::chrono::milliseconds Elapsed(Clock::time_point now) const {
    auto e = elapsed;
    if (state == PlayState::Play && now > at) e += std::chrono::duration_cast<std::chrono::milliseconds>(now - at);
    if (duration && e > *duration) e = *duration;
    return e;
  }
};

}  // namespace player
