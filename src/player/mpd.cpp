#include "player/mpd.h"

#include <mpd/async.h>
#include <mpd/audio_format.h>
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

#include <cstring>

#include "base/log.h"

namespace player {
namespace {

// Library and resolver messages start with a capital; ours do not.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

base::Error asyncError(const mpd_async* async) {
  if (mpd_async_get_error(async) == MPD_ERROR_SYSTEM) {
    return base::MakeSyscallError("read", mpd_async_get_system_error(async));
  }
  const char* msg = mpd_async_get_error_message(async);
  return base::New(lowerFirst(msg != nullptr ? msg : "connection failed"));
}

std::string tag(const mpd_song* song, mpd_tag_type type) {
  const char* value = mpd_song_get_tag(song, type, 0);
  return value != nullptr ? value : "";
}

std::vector<char> bytesOf(const void* addr, size_t size) {
  const auto* p = static_cast<const char*>(addr);
  return std::vector<char>(p, p + size);
}

}  // namespace

// A host name being resolved on the C library's resolver thread, which
// signals the end through an eventfd the loop watches.
struct Mpd::Lookup {
  std::string name, service;
  addrinfo hints{};
  gaicb request{};
  int done = -1;

  static void notify(sigval v) {
    const uint64_t one = 1;
    (void)!::write(v.sival_int, &one, sizeof one);
  }

  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
    if (done >= 0) ::close(done);
  }
};

Mpd::Mpd(Address address, Clock::time_point firstAttempt) : address_(std::move(address)), deadline_(firstAttempt) {}

Mpd::~Mpd() {
  close();
  // A lookup the resolver is still working on may yet signal its eventfd:
  // it is left to the end of the process then.
  if (lookup_ != nullptr && gai_cancel(&lookup_->request) == EAI_CANCELED) delete lookup_;
}

int Mpd::Fd() const {
  switch (phase_) {
    case Phase::Resolving: return lookup_->done;
    case Phase::Connecting: return socket_;
    case Phase::Talking: return mpd_async_get_fd(async_);
    case Phase::Waiting: break;
  }
  return -1;
}

uint32_t Mpd::Events() const {
  switch (phase_) {
    case Phase::Resolving: return EPOLLIN;
    case Phase::Connecting: return EPOLLOUT;
    case Phase::Talking: {
      const int ev = mpd_async_events(async_);
      return ((ev & MPD_ASYNC_EVENT_READ) ? EPOLLIN : 0u) | ((ev & MPD_ASYNC_EVENT_WRITE) ? EPOLLOUT : 0u);
    }
    case Phase::Waiting: break;
  }
  return 0;
}

Clock::time_point Mpd::Deadline() const {
  if (phase_ == Phase::Talking && !fresh_) return Clock::time_point::max();
  return deadline_;
}

bool Mpd::Advance(uint32_t events, Clock::time_point now) {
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
      if (events != 0) return talk(events, now);
      break;
  }
  if (now >= Deadline()) return fail(base::New("timed out"), now);
  return false;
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
    addrs_.push_back(bytesOf(&sa, offsetof(sockaddr_un, sun_path) + address_.path.size()));
    connectNext(now);
    return;
  }
  // Addresses written as numbers need no resolver.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found) == 0) {
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) addrs_.push_back(bytesOf(ai->ai_addr, ai->ai_addrlen));
    freeaddrinfo(found);
    connectNext(now);
    return;
  }
  phase_ = Phase::Resolving;
  if (lookup_ != nullptr) return;  // the last attempt's lookup is still running: wait for it
  auto l = std::make_unique<Lookup>();
  l->name = address_.host;
  l->service = address_.port;
  l->hints.ai_socktype = SOCK_STREAM;
  l->hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  l->request.ar_name = l->name.c_str();
  l->request.ar_service = l->service.c_str();
  l->request.ar_request = &l->hints;
  l->done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->done < 0) {
    (void)fail(base::MakeSyscallError("eventfd", errno), now);
    return;
  }
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD;
  ev.sigev_notify_function = &Lookup::notify;
  ev.sigev_value.sival_int = l->done;
  gaicb* list[] = {&l->request};
  if (const int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &ev); rc != 0) {
    (void)fail(base::Errorf("lookup {}: {}", address_.host, lowerFirst(gai_strerror(rc))), now);
    return;
  }
  lookup_ = l.release();
}

void Mpd::resolved(Clock::time_point now) {
  std::unique_ptr<Lookup> l(lookup_);
  lookup_ = nullptr;
  const int rc = gai_error(&l->request);
  if (rc != 0) {
    (void)fail(base::Errorf("lookup {}: {}", address_.host, lowerFirst(gai_strerror(rc))), now);
    return;
  }
  for (addrinfo* ai = l->request.ar_result; ai != nullptr; ai = ai->ai_next) {
    addrs_.push_back(bytesOf(ai->ai_addr, ai->ai_addrlen));
  }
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

void Mpd::connected(Clock::time_point) {
  async_ = mpd_async_new(socket_);
  socket_ = -1;
  parser_ = mpd_parser_new();
  if (address_.path.empty()) (void)mpd_async_set_keepalive(async_, true);
  replies_.clear();
  greeted_ = false;
  fresh_ = true;
  phase_ = Phase::Talking;
}

bool Mpd::talk(uint32_t events, Clock::time_point now) {
  int ev = 0;
  if (events & EPOLLIN) ev |= MPD_ASYNC_EVENT_READ;
  if (events & EPOLLOUT) ev |= MPD_ASYNC_EVENT_WRITE;
  if (events & EPOLLHUP) ev |= MPD_ASYNC_EVENT_HUP | MPD_ASYNC_EVENT_READ;
  if (events & EPOLLERR) ev |= MPD_ASYNC_EVENT_ERROR | MPD_ASYNC_EVENT_READ;
  if (!mpd_async_io(async_, static_cast<mpd_async_event>(ev))) return fail(asyncError(async_), now);
  bool changed = false;
  while (char* text = mpd_async_recv_line(async_)) {
    changed |= line(text, now);
    if (phase_ != Phase::Talking) return changed;
  }
  if (mpd_async_get_error(async_) != MPD_ERROR_SUCCESS) return fail(asyncError(async_), now) || changed;
  return changed;
}

// One line of the reply; true when it completed a new state.
bool Mpd::line(char* text, Clock::time_point now) {
  if (!greeted_) {
    if (std::strncmp(text, "OK MPD ", 7) != 0) return fail(base::New("not an MPD server"), now);
    greeted_ = true;
    if (!address_.password.empty()) {
      (void)mpd_async_send_command(async_, "password", address_.password.c_str(), nullptr);
      replies_.push_back(Reply::Password);
    }
    ask();
    return false;
  }
  if (replies_.empty()) return fail(base::New("unexpected reply"), now);
  switch (mpd_parser_feed(parser_, text)) {
    case MPD_PARSER_PAIR: {
      const mpd_pair pair{mpd_parser_get_name(parser_), mpd_parser_get_value(parser_)};
      if (replies_.front() == Reply::Status) {
        if (status_ == nullptr) status_ = mpd_status_begin();
        mpd_status_feed(status_, &pair);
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
      if (done == Reply::Song) {
        commit(now);
        return true;
      }
      if (done == Reply::Idle) {
        noidle_ = false;
        sendPending();
        ask();
      }
      return false;
    }
    case MPD_PARSER_ERROR: {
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

// The state now, then a wait for the next change.
void Mpd::ask() {
  const bool sent = mpd_async_send_command(async_, "status", nullptr) &&
                    mpd_async_send_command(async_, "currentsong", nullptr) &&
                    mpd_async_send_command(async_, "idle", "player", "mixer", "options", nullptr);
  // The output buffer holds far more than these; a failure here is a lost
  // connection, which the next I/O reports.
  (void)sent;
  replies_.insert(replies_.end(), {Reply::Status, Reply::Song, Reply::Idle});
}

void Mpd::Send(const Command& command) {
  if (phase_ != Phase::Talking || !greeted_) {
    base::log::Debug("player command dropped", {{"player", address_.String()}, {"error", "not connected"}});
    return;
  }
  pending_.push_back(command);
  if (!noidle_ && !replies_.empty() && replies_.back() == Reply::Idle) {
    // Ends the wait; MPD ignores it when the idle has just ended by itself.
    (void)mpd_async_send_command(async_, "noidle", nullptr);
    noidle_ = true;
  }
}

void Mpd::sendPending() {
  for (const Command& c : pending_) {
    const char* name = "";
    std::string arg;
    switch (c.kind) {
      case Command::Kind::Volume:
        name = "volume";
        arg = std::to_string(c.points);
        break;
      case Command::Kind::Pause: name = state_.state == PlayState::Stop ? "play" : "pause"; break;
      case Command::Kind::Play: name = "play"; break;
      case Command::Kind::Stop: name = "stop"; break;
      case Command::Kind::Next: name = "next"; break;
      case Command::Kind::Previous: name = "previous"; break;
    }
    base::log::Debug("player command",
                     {{"player", address_.String()}, {"command", arg.empty() ? name : std::string(name) + " " + arg}});
    // As in ask: a failure is a lost connection, which the next I/O reports.
    if (mpd_async_send_command(async_, name, arg.empty() ? nullptr : arg.c_str(), nullptr)) {
      replies_.push_back(Reply::Command);
    }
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
    if (const mpd_audio_format* f = mpd_status_get_audio_format(status_)) {
      s.sampleRate = f->sample_rate;
      s.bits = f->bits;
      s.channels = f->channels;
    }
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
    s.song.file = mpd_song_get_uri(song_);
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

  if (fresh_) {
    fresh_ = false;
    backoff_.Reset();
    reported_ = false;
    base::log::Info("player connected", {{"player", address_.String()}});
  }
}

// Ends the attempt or the connection: the state is emptied, the next
// attempt comes after the back-off. True when the state changed.
bool Mpd::fail(const base::Error& err, Clock::time_point now) {
  const bool was = state_.connected;
  close();
  const base::log::Fields fields{{"player", address_.String()}, base::log::ErrorField(err)};
  const char* msg = was ? "player connection lost" : "player not available";
  if (!reported_) {
    base::log::Info(msg, fields);
    reported_ = true;
  } else {
    base::log::Debug(msg, fields);
  }
  phase_ = Phase::Waiting;
  deadline_ = now + backoff_.Next();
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
  if (async_ != nullptr) mpd_async_free(async_);
  async_ = nullptr;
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
