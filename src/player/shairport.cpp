/*
 * Reads shairport-sync's metadata FIFO without blocking and turns its items into a player State.
 * Shairport opens the pipe from a loop deadline while it has no descriptor, watches it for input,
 * and read hands each chunk to ShairportItems. ShairportItems runs a per-byte phase machine (Seek,
 * Header, DataOpen, Data, DataClose, Close) that finds items across chunk boundaries and decodes
 * their base64 payloads. Each complete item goes back through the callback to Take, stamped with
 * now_, the time of the read in progress, and Take folds it into state_, bumping the version on
 * each visible change.
 */
#include "player/shairport.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "player/clean.h"

namespace player {
namespace {

// Item types as Code packs them: core items carry the song's tags, ssnc items carry session
// events, progress, volume and picture; Take ignores any other type.
constexpr uint32_t kCore = Code("core");
constexpr uint32_t kSsnc = Code("ssnc");
// Fixed text around an item, matched one character at a time; the data opening includes its
// newlines, so any other spacing counts as malformed.
constexpr std::string_view kItem = "<item>";
constexpr std::string_view kClose = "</item>";
constexpr std::string_view kDataOpen = "\n<data encoding=\"base64\">\n";
constexpr std::string_view kDataClose = "</data></item>";
// A header is some 80 bytes: <type>…</type><code>…</code><length>…</length>.
constexpr size_t kMaxHeader = 128;

// Exactly eight hex digits and nothing else, which always fit a uint32_t; on failure the caller
// skips the item.
bool parseHex8(std::string_view s, uint32_t& out) {
  if (s.size() != 8) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// The value of a base64 character, or -1.
int base64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Up to the first four bytes, big-endian; Take calls it only with exactly four.
uint32_t bigEndian32(std::string_view p) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < p.size(); ++i) v = v << 8 | uint8_t(p[i]);
  return v;
}

}  // namespace

// Back to searching for "<item>", dropping any partial header, tag or payload; the skipped count
// is kept.
void ShairportItems::Reset() {
  phase_ = Phase::Seek;
  seek_ = 0;
  text_.clear();
  payload_.clear();
}

// Counts one bad item, then Feed resumes at the search for the next one.
void ShairportItems::skip() {
  ++skipped_;
  Reset();
}

void ShairportItems::header() {
  // <type>XXXXXXXX</type><code>XXXXXXXX</code><length>N</length>
  std::string_view h = text_;
  // Takes `open`, then everything up to the first `close`; type, code and length must come in that
  // order with nothing after the length.
  auto take = [&](std::string_view open, std::string_view close, std::string_view& value) {
    if (!h.starts_with(open)) return false;
    h.remove_prefix(open.size());
    const size_t end = h.find(close);
    if (end == std::string_view::npos) return false;
    value = h.substr(0, end);
    h.remove_prefix(end + close.size());
    return true;
  };
  std::string_view type, code, length;
  if (!take("<type>", "</type>", type) || !take("<code>", "</code>", code) || !take("<length>", "</length>", length) ||
      !h.empty() || !parseHex8(type, type_) || !parseHex8(code, code_)) {
    skip();
    return;
  }
  size_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  // The length must be all decimal digits and at most 1 GiB, refused before want_ is computed from
  // it.
  if (ec != std::errc() || end != length.data() + length.size() || length.empty() || n > (size_t(1) << 30)) {
    skip();
    return;
  }
  length_ = n;
  text_.clear();
  // A zero length has no data element, so "</item>" must follow at once and Feed delivers an empty
  // payload.
  if (n == 0) {
    phase_ = Phase::Close;
    return;
  }
  // An oversized payload is still decoded to keep the phases in step, but not stored; Feed then
  // counts the item as skipped.
  keep_ = n <= (code_ == Code("PICT") ? kMaxPicture : kMaxOther);
  payload_.clear();
  if (keep_) payload_.reserve(n);
  chars_ = 0;
  // Four base64 characters per three bytes, rounded up: n = 4 gives (6 / 3) * 4 = 8 characters, as
  // in "V2FpdA==".
  want_ = (n + 2) / 3 * 4;
  quad_ = 0;
  quadLen_ = 0;
  pad_ = 0;
  phase_ = Phase::DataOpen;
}

void ShairportItems::payloadByte(char c) {
  ++chars_;
  if (c == '=') {
    // Padding only at the very end.
    if (chars_ + 2 <= want_) {
      skip();
      return;
    }
    // With want_ = 8, a '=' as character 7 or 8 passes because 7 + 2 > 8, while one as character 6
    // is refused; the zero sextet keeps the quad's bit positions.
    ++pad_;
    quad_ <<= 6;
  } else {
    const int v = base64(c);
    // A data character after any '=' is refused, so padding can only close the payload.
    if (v < 0 || pad_ > 0) {
      skip();
      if (c == '<') seek_ = 1;  // perhaps the next item's start
      return;
    }
    quad_ = quad_ << 6 | uint32_t(v);
  }
  // Each four characters give three bytes less one per '=': "dA==" gives one byte, so the example
  // decodes to 3 + 1 = 4 bytes.
  if (++quadLen_ < 4) return;
  if (keep_) {
    const char bytes[3] = {char(quad_ >> 16), char(quad_ >> 8), char(quad_)};
    payload_.append(bytes, size_t(3 - pad_));
  }
  quad_ = 0;
  quadLen_ = 0;
}

// Every byte passes the phase switch in order, so an item split across reads resumes exactly where
// the last chunk ended.
void ShairportItems::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    switch (phase_) {
      case Phase::Seek:
        // "<item>" has no part that is also its start, save "<".
        seek_ = c == kItem[seek_] ? seek_ + 1 : c == '<' ? 1 : 0;
        if (seek_ == kItem.size()) {
          seek_ = 0;
          text_.clear();
          phase_ = Phase::Header;
        }
        break;
      case Phase::Header:
        text_.push_back(c);
        // A "<item>" inside the header means that header broke off and a new item began; the
        // buffer restarts and stays in Header for it.
        if (text_.ends_with(kItem)) {
          // A broken header, and the next item's start.
          ++skipped_;
          text_.clear();
        } else if (text_.size() > kMaxHeader) {
          skip();
        } else if (text_.ends_with("</length>")) {
          header();
        }
        break;
      case Phase::DataOpen:
      case Phase::DataClose:
      case Phase::Close: {
        const std::string_view want = phase_ == Phase::DataOpen    ? kDataOpen
                                      : phase_ == Phase::DataClose ? kDataClose
                                                                   : kClose;
        // text_ holds what has matched so far, so its size indexes the next character wanted.
        if (c != want[text_.size()]) {
          skip();
          if (c == '<') seek_ = 1;  // perhaps the next item's start
          break;
        }
        text_.push_back(c);
        if (text_.size() < want.size()) break;
        text_.clear();
        if (phase_ == Phase::DataOpen) {
          phase_ = Phase::Data;
          break;
        }
        // The whole item is in.
        phase_ = Phase::Seek;
        // A payload not kept, or whose decoded size differs from the header's length, is counted
        // instead of delivered.
        if (length_ > 0 && (!keep_ || payload_.size() != length_)) {
          ++skipped_;
        } else {
          item_(type_, code_, payload_);
        }
        payload_.clear();
        break;
      }
      case Phase::Data:
        payloadByte(c);
        // want_ is a multiple of four, so the last quad is flushed when chars_ reaches it; a skip
        // may already have left Data.
        if (phase_ == Phase::Data && chars_ == want_) phase_ = Phase::DataClose;
        break;
    }
  }
}

Shairport::Shairport(std::string pipe, Clock::time_point firstAttempt)
    : pipe_(std::move(pipe)),
      retry_(firstAttempt),
      items_([this](uint32_t type, uint32_t code, std::string_view payload) { Take(type, code, payload, now_); }) {}

Shairport::~Shairport() { close(); }

void Shairport::Attach(base::Loop& loop) {
  loop_ = &loop;
  // The loop wakes for this only while the pipe is closed; once open, input drives everything.
  loop.Deadline([this] { return fd_ < 0 ? retry_ : Clock::time_point::max(); },
                [this](Clock::time_point now) { open(now); });
}

void Shairport::open(Clock::time_point now) {
  // Opened non-blocking, a FIFO's read end opens even without a writer, so this does not wait for
  // shairport-sync.
  const int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  base::Status failed;
  if (fd < 0) {
    failed = base::Fail(base::MakePathError("open", pipe_, errno));
  } else if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    failed = base::Fail(base::Errorf("{} is not a FIFO", pipe_));
  }
  // On failure, backoff_.Failed gives the delay to the next attempt, and the deadline in Attach
  // calls open again then.
  if (!failed) {
    retry_ = now + backoff_.Failed("player not available",
                                   {{"player", "AirPlay at " + pipe_}, base::log::ErrorField(failed.error())});
    return;
  }
  fd_ = fd;
  // Without a loop the descriptor is held but not watched.
  if (loop_ != nullptr) {
    if (auto w = loop_->Watch(fd_, EPOLLIN, [this](uint32_t, Clock::time_point t) { read(t); }); !w) {
      base::log::Warning("player not watched", {base::log::ErrorField(w.error())});
    }
  }
  // Only the first successful open changes the state; a reopen after the writer left finds
  // connected already true.
  if (!state_.connected) {
    base::log::Info("player connected", {{"player", "AirPlay at " + pipe_}});
    backoff_.Reset();
    state_.connected = true;
    state_.state = PlayState::Stop;
    ++state_.version;
  }
}

void Shairport::close() {
  if (fd_ < 0) return;
  // The loop forgets the number before it is closed, so a later open that reuses it is not
  // confused with this one.
  if (loop_ != nullptr) loop_->Forget(fd_);
  ::close(fd_);
  fd_ = -1;
  items_.Reset();
}

void Shairport::read(Clock::time_point now) {
  now_ = now;
  std::array<char, 65536> buf;
  // A few pipes' worth at most: a writer that never pauses must not keep
  // the loop here; the rest wakes it again at once.
  for (int reads = 0; reads < 16 && fd_ >= 0; ++reads) {
    // At most 16 reads of 64 KiB, 1 MiB per wake-up; the loop also ends once close sets fd_ to -1.
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drained for now; the watch wakes the loop again when more arrives.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      close();
      retry_ = now + backoff_.Next();
      return;
    }
    if (n == 0) {
      // shairport-sync went away. A pipe without a writer reads as hung up
      // until one comes back, which would wake the loop for ever: it is
      // opened anew, which waits quietly; what it played is over.
      close();
      open(now);
      // A playing or titled state becomes a bare Stop that keeps only connected, with one version
      // bump.
      if (state_.state != PlayState::Stop || !state_.song.title.empty()) {
        State stopped;
        stopped.connected = state_.connected;
        stopped.state = PlayState::Stop;
        stopped.version = state_.version + 1;
        state_ = std::move(stopped);
      }
      return;
    }
    items_.Feed(std::string_view(buf.data(), size_t(n)));
  }
}

// Core tags only fill bundle_ and bump no version; the song changes at mden, all at once.
void Shairport::Take(uint32_t type, uint32_t code, std::string_view payload, Clock::time_point now) {
  State& s = state_;
  // The position runs on to a change of play, and from it.
  auto play = [&](PlayState next) {
    s.elapsed = s.Elapsed(now);
    s.at = now;
    s.state = next;
    ++s.version;
  };
  if (type == kCore) {
    switch (code) {
      case Code("minm"): bundle_.title = Clean(payload); break;
      case Code("asar"): bundle_.artist = Clean(payload); break;
      case Code("asal"): bundle_.album = Clean(payload); break;
      case Code("asaa"): bundle_.albumartist = Clean(payload); break;
      case Code("asgn"): bundle_.genre = Clean(payload); break;
      case Code("astm"):
        // Four big-endian bytes of milliseconds; any other size leaves the duration unknown.
        if (payload.size() == 4) bundleLength_ = std::chrono::milliseconds(bigEndian32(payload));
        break;
      default: break;
    }
    return;
  }
  if (type != kSsnc) return;
  switch (code) {
    case Code("mdst"):
      bundle_ = {};
      bundleLength_.reset();
      break;
    case Code("mden"):
      // The same tags again keep the position and picture; only a different song restarts them.
      if (bundle_ != s.song) {
        s.song = bundle_;
        s.elapsed = std::chrono::milliseconds(0);
        s.at = now;
        // The last song's picture is not this one's; its own follows.
        s.picture.reset();
      }
      // A positive astm marks the duration as the sender's, which prgr then leaves alone.
      tagged_ = bundleLength_ && bundleLength_->count() > 0;
      if (tagged_) s.duration = bundleLength_;
      ++s.version;
      break;
    case Code("pbeg"):
      s.elapsed = std::chrono::milliseconds(0);
      s.at = now;
      s.state = PlayState::Play;
      ++s.version;
      break;
    case Code("prsm"):
    case Code("pres"): play(PlayState::Play); break;
    case Code("pfls"):
    case Code("paus"): play(PlayState::Pause); break;
    case Code("pend"): {
      // The whole state is replaced, dropping song, picture and position; only connected and the
      // volume carry over.
      State stopped;
      stopped.connected = true;
      stopped.state = PlayState::Stop;
      stopped.volume = s.volume;
      stopped.version = s.version + 1;
      s = std::move(stopped);
      tagged_ = false;
      break;
    }
    case Code("prgr"): {
      // "start/current/end", RTP frames at 44100 a second, modulo 2^32.
      uint32_t t[3] = {};
      std::string_view p = payload;
      for (int i = 0; i < 3; ++i) {
        const size_t slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), t[i]);
        // The first two numbers must each be followed by a slash and every number must parse
        // fully, else the item is ignored without a version bump.
        if (ec != std::errc() || end != part.data() + part.size() || (i < 2 && slash == std::string_view::npos)) {
          return;
        }
        p.remove_prefix(slash == std::string_view::npos ? p.size() : slash + 1);
      }
      // Widened to 64 bits so frames * 1000 cannot overflow.
      const auto ms = [](uint32_t frames) { return std::chrono::milliseconds(uint64_t(frames) * 1000 / 44100); };
      // Unsigned subtraction stays right across the 2^32 wrap: start 4294967000 and current 296
      // give 592 frames, 592 * 1000 / 44100 = 13 ms.
      s.elapsed = ms(t[1] - t[0]);
      s.at = now;
      // The sender's own duration (astm) is the song's; the stream's end is
      // the duration only without it.
      if (t[2] != t[0] && !tagged_) s.duration = ms(t[2] - t[0]);
      ++s.version;
      break;
    }
    case Code("PICT"):
      // The cover, JPEG or PNG as the sender gave it; empty: the song has none.
      if (payload.empty()) {
        s.picture.reset();
      } else {
        // Copied into a shared string, so copies of this state share one picture.
        s.picture = std::make_shared<const std::string>(payload);
      }
      ++s.version;
      break;
    case Code("pvol"): {
      // "airplay_volume,volume_dB,lowest_dB,highest_dB": the sender's slider
      // from -30 (least) to 0 (most); -144 is mute.
      const std::string first(payload.substr(0, std::min(payload.find(','), size_t(32))));
      char* end = nullptr;
      const double v = std::strtod(first.c_str(), &end);
      if (end == first.c_str() || !std::isfinite(v)) return;
      // Mute gives 0; otherwise -30..0 maps to 0..100, clamped: -15 gives 100 * 15 / 30 = 50.
      s.volume = v <= -144 ? 0 : int(std::lround(std::clamp(100 * (v + 30) / 30, 0.0, 100.0)));
      ++s.version;
      break;
    }
    default: break;
  }
}

}  // namespace player
