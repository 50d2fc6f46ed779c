#include "player/mpd.h"

#include <mpd/pair.h>
#include <mpd/parser.h>
#include <mpd/song.h>
#include <mpd/status.h>
#include <mpd/tag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/log.h"
#include "player/lookup.h"

namespace player {
namespace {

// Library and resolver messages start with a capital; ours do not.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A tag's value, cut for the glass at a character's start.
std::string tag(const mpd_song* song, mpd_tag_type type) {
  const char* value = mpd_song_get_tag(song, type, 0);
  if (value == nullptr) return "";
  std::string_view v(value);
  if (v.size() > Mpd::kMaxValue) {
    size_t end = Mpd::kMaxValue;
    while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xc0) == 0x80) --end;
    v = v.substr(0, end);
  }
  return std::string(v);
}

// A decimal number that fills `text`; 0 for "*" or anything else.
unsigned number(std::string_view text) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc{} && end == text.data() + text.size() ? v : 0;
}

}  // namespace

void ParseAudioFormat(std::string_view text, State& s) {
  s.sampleRate = s.bits = s.channels = 0;
  s.samples = Samples::Integer;
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return;
  const std::string_view rate = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  if (rate.starts_with("dsd")) {
    // dsdN:channels, N the multiple of 44.1 kHz in bits a second.
    s.samples = Samples::Dsd;
    s.sampleRate = number(rate.substr(3)) * 44100 / 8;
    s.channels = number(rest);
    return;
  }
  s.sampleRate = number(rate);
  const size_t second = rest.find(':');
  if (second == std::string_view::npos) return;
  const std::string_view bits = rest.substr(0, second);
  s.channels = number(rest.substr(second + 1));
  if (bits == "f") {
    s.samples = Samples::Float;
    s.bits = 32;
  } else if (bits == "dsd") {
    s.samples = Samples::Dsd;
  } else {
    s.bits = number(bits);
  }
}

Mpd::Mpd(Address address, Clock::time_point firstAttempt) : address_(std::move(address)), deadline_(firstAttempt) {}

Mpd::~Mpd() {
  close();
  // A lookup the resolver is still working on may yet signal its eventfd:
  // it is left to the end of the process then.
  Lookup::Abandon(std::move(lookup_));
}

int Mpd::Fd() const {
  switch (phase_) {
    case Phase::Resolving: return lookup_->Done();
    case Phase::Connecting: return socket_;
    case Phase::Talking: return fd_;
    case Phase::Waiting: break;
  }
  return -1;
}

uint32_t Mpd::Events() const {
  switch (phase_) {
    case Phase::Resolving: return EPOLLIN;
    case Phase::Connecting: return EPOLLOUT;
    case Phase::Talking: return EPOLLIN | (out_.empty() ? 0u : uint32_t(EPOLLOUT));
    case Phase::Waiting: break;
  }
  return 0;
}

// While a reply asked for is outstanding, the last one in (or the asking)
// plus kReplyTime; an idle that was not asked to end waits for ever.
Clock::time_point Mpd::replyDeadline() const {
  const bool waiting =
      noidle_ || std::any_of(replies_.begin(), replies_.end(), [](Reply r) { return r != Reply::Idle; });
  return waiting ? progress_ + kReplyTime : Clock::time_point::max();
}

Clock::time_point Mpd::Deadline() const {
  if (phase_ != Phase::Talking) return deadline_;
  Clock::time_point due = std::min(replyDeadline(), askAt_);
  if (fresh_) due = std::min(due, deadline_);
  return due;
}

bool Mpd::Advance(uint32_t events, Clock::time_point now) {
  bool changed = false;
  switch (phase_) {
    case Phase::Waiting:
      if (now >= deadline_) start(now);
      return false;
    case Phase::Resolving:
      if (events != 0) {
        resolved(now);
        return false;
      }
      break;
    case Phase::Connecting:
      if (events != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) {
          connected(now);
        } else {
          lastError_ = base::MakeSyscallError("connect", err);
          ::close(socket_);
          socket_ = -1;
          connectNext(now);
        }
        return false;  // not connected before, so no state to empty
      }
      break;
    case Phase::Talking:
      if (events != 0) changed = talk(events, now);
      if (phase_ != Phase::Talking) return changed;
      if (now >= askAt_ && replies_.empty()) {
        askAt_ = Clock::time_point::max();
        sendPending(now);
        ask(now);
        return changed;
      }
      break;
  }
  if (now >= Deadline()) return fail(base::New("timed out"), now) || changed;
  return changed;
}

void Mpd::start(Clock::time_point now) {
  deadline_ = now + kAttemptTime;
  addrs_.clear();
  lastError_.reset();
  if (!address_.path.empty()) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address_.path.size() >= sizeof sa.sun_path) {
      (void)fail(base::New("socket path too long"), now);
      return;
    }
    std::memcpy(sa.sun_path, address_.path.data(), address_.path.size());
    if (address_.path[0] == '@') sa.sun_path[0] = '\0';  // an abstract socket
    addrs_.push_back(AddressBytes(&sa, offsetof(sockaddr_un, sun_path) + address_.path.size()));
    connectNext(now);
    return;
  }
  // Addresses written as numbers need no resolver.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found) == 0) {
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next)
      addrs_.push_back(AddressBytes(ai->ai_addr, ai->ai_addrlen));
    freeaddrinfo(found);
    connectNext(now);
    return;
  }
  phase_ = Phase::Resolving;
  if (lookup_ != nullptr) return;  // the last attempt's lookup is still running: wait for it
  auto l = Lookup::Start(address_.host, address_.port);
  if (!l) {
    (void)fail(l.error(), now);
    return;
  }
  lookup_ = std::move(*l);
}

void Mpd::resolved(Clock::time_point now) {
  const std::unique_ptr<Lookup> l = std::move(lookup_);
  auto found = l->Addresses();
  if (!found) {
    (void)fail(found.error(), now);
    return;
  }
  for (std::vector<char>& addr : *found) addrs_.push_back(std::move(addr));
  connectNext(now);
}

// Tries the addresses in turn until one connects or is under way.
void Mpd::connectNext(Clock::time_point now) {
  while (!addrs_.empty()) {
    std::vector<char> addr = std::move(addrs_.front());
    addrs_.erase(addrs_.begin());
    const auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError_ = base::MakeSyscallError("socket", errno);
      continue;
    }
    if (::connect(fd, sa, static_cast<socklen_t>(addr.size())) == 0) {
      socket_ = fd;
      connected(now);
      return;
    }
    if (errno == EINPROGRESS || errno == EAGAIN) {
      socket_ = fd;
      phase_ = Phase::Connecting;
      return;
    }
    lastError_ = base::MakeSyscallError("connect", errno);
    ::close(fd);
  }
  (void)fail(lastError_.value_or(base::New("no address")), now);
}

void Mpd::connected(Clock::time_point now) {
  fd_ = socket_;
  socket_ = -1;
  parser_ = mpd_parser_new();
  if (address_.path.empty()) {
    // A peer that vanished without a word is found out in time.
    const int on = 1;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  }
  in_.clear();
  out_.clear();
  skipping_ = false;
  replies_.clear();
  replyBytes_ = 0;
  progress_ = now;
  askAt_ = Clock::time_point::max();
  greeted_ = false;
  fresh_ = true;
  phase_ = Phase::Talking;
}

// Writes what is queued, as far as the socket takes it; false when the
// connection failed (it is closed then).
bool Mpd::flush(Clock::time_point now) {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      (void)fail(base::MakeSyscallError("write", errno), now);
      return false;
    }
    out_.erase(0, size_t(n));
  }
  return true;
}

bool Mpd::talk(uint32_t events, Clock::time_point now) {
  bool changed = false;
  if ((events & EPOLLOUT) && !flush(now)) return true;
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return false;
  // A bounded amount per wake-up: a player that sends without end cannot
  // hold the loop; what is left wakes it again.
  char chunk[16384];
  for (size_t taken = 0; taken < 4 * sizeof chunk;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return fail(base::MakeSyscallError("read", errno), now) || changed;
    }
    if (n == 0) return fail(base::New("connection closed by the player"), now) || changed;
    taken += size_t(n);
    replyBytes_ += size_t(n);
    if (replyBytes_ > kMaxReply) {
      return fail(base::Errorf("a reply longer than {} KiB", kMaxReply >> 10), now) || changed;
    }
    std::string_view got(chunk, size_t(n));
    while (!got.empty()) {
      const size_t nl = got.find('\n');
      const std::string_view part = got.substr(0, nl);
      // Of a line longer than kMaxLine, its start is taken and the rest dropped.
      if (!skipping_) in_.append(part.substr(0, std::min(part.size(), kMaxLine - in_.size())));
      if (nl == std::string_view::npos) {
        skipping_ = in_.size() >= kMaxLine;
        break;
      }
      got.remove_prefix(nl + 1);
      skipping_ = false;
      changed |= line(in_.data(), now);
      in_.clear();
      if (phase_ != Phase::Talking) return changed;
    }
  }
  if (!out_.empty() && !flush(now)) return true;
  return changed;
}

// One line of the reply; true when it completed a new state.
bool Mpd::line(char* text, Clock::time_point now) {
  if (!greeted_) {
    if (std::strncmp(text, "OK MPD ", 7) != 0) return fail(base::New("not an MPD server"), now);
    greeted_ = true;
    replyBytes_ = 0;
    if (!address_.password.empty()) {
      command("password", address_.password);
      expect(Reply::Password, now);
    }
    ask(now);
    return false;
  }
  if (replies_.empty()) return fail(base::New("unexpected reply"), now);
  switch (mpd_parser_feed(parser_, text)) {
    case MPD_PARSER_PAIR: {
      const mpd_pair pair{mpd_parser_get_name(parser_), mpd_parser_get_value(parser_)};
      if (replies_.front() == Reply::Status) {
        if (status_ == nullptr) status_ = mpd_status_begin();
        mpd_status_feed(status_, &pair);
        if (std::strcmp(pair.name, "audio") == 0) ParseAudioFormat(pair.value, audio_);
      } else if (replies_.front() == Reply::Song) {
        if (std::strcmp(pair.name, "file") == 0) {
          if (song_ != nullptr) mpd_song_free(song_);
          song_ = mpd_song_begin(&pair);
        } else if (song_ != nullptr) {
          (void)mpd_song_feed(song_, &pair);
        }
      }
      return false;
    }
    case MPD_PARSER_SUCCESS: {
      const Reply done = replies_.front();
      replies_.erase(replies_.begin());
      replyBytes_ = 0;
      progress_ = now;
      if (done == Reply::Song) {
        commit(now);
        return true;
      }
      if (done == Reply::Idle) {
        noidle_ = false;
        // A player that changes faster than the glass can show is asked
        // at the glass's pace; a command goes out at once all the same.
        if (!pending_.empty() || now - lastAsk_ >= kAskInterval) {
          sendPending(now);
          ask(now);
        } else {
          askAt_ = lastAsk_ + kAskInterval;
        }
      }
      return false;
    }
    case MPD_PARSER_ERROR: {
      replyBytes_ = 0;
      progress_ = now;
      if (replies_.front() == Reply::Command) {
        // A command the player refused (no mixer, nothing queued): the
        // connection goes on.
        const char* msg = mpd_parser_get_message(parser_);
        base::log::Warning("player command failed",
                           {{"player", address_.String()}, {"error", lowerFirst(msg != nullptr ? msg : "refused")}});
        replies_.erase(replies_.begin());
        return false;
      }
      const char* msg = mpd_parser_get_message(parser_);
      return fail(base::New(lowerFirst(msg != nullptr ? msg : "refused")), now);
    }
    case MPD_PARSER_MALFORMED: break;
  }
  return fail(base::New("malformed reply"), now);
}

// Queues a command line; an argument goes in double quotes, with \ and "
// escaped, as MPD's protocol has it.
void Mpd::command(std::string_view name, std::string_view arg) {
  out_.append(name);
  if (!arg.empty()) {
    out_ += " \"";
    for (const char c : arg) {
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
  }
  out_ += '\n';
}

void Mpd::expect(Reply reply, Clock::time_point now) {
  // The reply time runs from the first question after a quiet spell.
  if (replyDeadline() == Clock::time_point::max() && reply != Reply::Idle) progress_ = now;
  replies_.push_back(reply);
}

// The state now, then a wait for the next change.
void Mpd::ask(Clock::time_point now) {
  lastAsk_ = now;
  command("status");
  expect(Reply::Status, now);
  command("currentsong");
  expect(Reply::Song, now);
  command("idle player mixer options");
  expect(Reply::Idle, now);
}

void Mpd::Send(const Command& command) {
  if (phase_ != Phase::Talking || !greeted_) {
    base::log::Debug("player command dropped", {{"player", address_.String()}, {"error", "not connected"}});
    return;
  }
  pending_.push_back(command);
  if (askAt_ != Clock::time_point::max()) {
    // No idle in progress: the question held back goes out with it.
    askAt_ = Clock::time_point::max();
    sendPending(Clock::now());
    ask(Clock::now());
    return;
  }
  if (!noidle_ && !replies_.empty() && replies_.back() == Reply::Idle) {
    // Ends the wait; MPD ignores it when the idle has just ended by itself.
    this->command("noidle");
    noidle_ = true;
    if (replies_.size() == 1) progress_ = Clock::now();
  }
}

void Mpd::sendPending(Clock::time_point now) {
  int volume = state_.volume;  // as the commands before this one leave it
  for (const Command& c : pending_) {
    const char* name = "";
    std::string arg;
    switch (c.kind) {
      case Command::Kind::Volume: {
        // MPD takes a change of -100 to 100, and refuses the whole change
        // when it would leave 0..100: a large one goes to the end stop.
        int points = std::clamp(c.points, -100, 100);
        if (volume >= 0) {
          points = std::clamp(points, -volume, 100 - volume);
          volume += points;
        }
        name = "volume";
        arg = std::to_string(points);
        break;
      }
      case Command::Kind::Pause: name = state_.state == PlayState::Stop ? "play" : "pause"; break;
      case Command::Kind::Play: name = "play"; break;
      case Command::Kind::Stop: name = "stop"; break;
      case Command::Kind::Next: name = "next"; break;
      case Command::Kind::Previous: name = "previous"; break;
    }
    base::log::Debug("player command",
                     {{"player", address_.String()}, {"command", arg.empty() ? name : std::string(name) + " " + arg}});
    // A number needs no quotes.
    command(arg.empty() ? std::string(name) : std::string(name) + " " + arg);
    expect(Reply::Command, now);
  }
  pending_.clear();
}

void Mpd::commit(Clock::time_point now) {
  State s;
  s.connected = true;
  s.at = now;
  if (status_ != nullptr) {
    switch (mpd_status_get_state(status_)) {
      case MPD_STATE_PLAY: s.state = PlayState::Play; break;
      case MPD_STATE_PAUSE: s.state = PlayState::Pause; break;
      case MPD_STATE_STOP: s.state = PlayState::Stop; break;
      case MPD_STATE_UNKNOWN: break;
    }
    s.elapsed = std::chrono::milliseconds(mpd_status_get_elapsed_ms(status_));
    s.volume = mpd_status_get_volume(status_);
    s.bitrate = mpd_status_get_kbit_rate(status_);
    s.sampleRate = audio_.sampleRate;
    s.bits = audio_.bits;
    s.channels = audio_.channels;
    s.samples = audio_.samples;
  }
  unsigned duration = 0;
  if (song_ != nullptr) {
    s.song.artist = tag(song_, MPD_TAG_ARTIST);
    s.song.albumartist = tag(song_, MPD_TAG_ALBUM_ARTIST);
    s.song.title = tag(song_, MPD_TAG_TITLE);
    s.song.album = tag(song_, MPD_TAG_ALBUM);
    s.song.name = tag(song_, MPD_TAG_NAME);
    s.song.track = tag(song_, MPD_TAG_TRACK);
    s.song.date = tag(song_, MPD_TAG_DATE);
    s.song.genre = tag(song_, MPD_TAG_GENRE);
    s.song.file = mpd_song_get_uri(song_);  // whole: it names the song for its cover
    duration = mpd_song_get_duration_ms(song_);
  }
  if (duration == 0 && status_ != nullptr) duration = mpd_status_get_total_time(status_) * 1000u;
  if (duration != 0) s.duration = std::chrono::milliseconds(duration);
  s.version = state_.version + 1;
  state_ = std::move(s);
  if (status_ != nullptr) mpd_status_free(status_);
  if (song_ != nullptr) mpd_song_free(song_);
  status_ = nullptr;
  song_ = nullptr;
  audio_ = State{};

  if (fresh_) {
    fresh_ = false;
    backoff_.Reset();
    base::log::Info("player connected", {{"player", address_.String()}});
  }
}

// Ends the attempt or the connection: the state is emptied, the next
// attempt comes after the back-off. True when the state changed.
bool Mpd::fail(const base::Error& err, Clock::time_point now) {
  const bool was = state_.connected;
  close();
  phase_ = Phase::Waiting;
  deadline_ = now + backoff_.Failed(was ? "player connection lost" : "player not available",
                                    {{"player", address_.String()}, base::log::ErrorField(err)});
  if (!was) return false;
  State empty;
  empty.version = state_.version + 1;
  state_ = std::move(empty);
  return true;
}

void Mpd::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  addrs_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  out_.clear();
  skipping_ = false;
  replyBytes_ = 0;
  askAt_ = Clock::time_point::max();
  audio_ = State{};
  if (parser_ != nullptr) mpd_parser_free(parser_);
  parser_ = nullptr;
  if (status_ != nullptr) mpd_status_free(status_);
  status_ = nullptr;
  if (song_ != nullptr) mpd_song_free(song_);
  song_ = nullptr;
  replies_.clear();
  pending_.clear();
  noidle_ = false;
  fresh_ = false;
  greeted_ = false;
}

}  // namespace player
