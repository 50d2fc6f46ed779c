#include "cmd/sondril-sim/knob.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "input/action.h"

namespace sondril_sim {
namespace {

using input::Clock;

// The bounds on a script: what one wake-up reads from a FIFO, the longest
// line, the lines read ahead of a wait, and the lines run in one turn of the
// loop. Beyond the queue's bound the FIFO is not read (its writers wait);
// beyond the turn's the rest runs in the next turn, after the loop has seen
// to its signals.
constexpr size_t kReadPerWake = 4096;
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxQueue = 1024;
constexpr size_t kLinesPerTurn = 256;

// The terminal's settings before the keys were taken, put back at exit
// (also when the program ends through a fatal error).
termios savedTerminal{};
bool terminalTaken = false;

void restoreTerminal() {
  if (terminalTaken) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  terminalTaken = false;
}

class Knob : public input::Source {
 public:
  Knob(std::vector<std::string> names, input::Callbacks callbacks)
      : names_(std::move(names)), callbacks_(std::move(callbacks)) {}
  ~Knob() override {
    if (script_ >= 0) ::close(script_);
    if (inotify_ >= 0) ::close(inotify_);
    if (keys_) restoreTerminal();
  }

  base::Status Open(const KnobOptions& options) {
    if (!options.script.empty()) {
      path_ = options.script;
      if (::access(path_.c_str(), F_OK) == 0 || errno != ENOENT) {
        if (auto st = openScript(); !st) return st;
      } else {
        base::log::Info("input device missing", {{"name", names_.front()}, {"path", path_}});
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return base::Fail(base::MakeSyscallError("inotify_init1", errno));
        const std::string dir = std::filesystem::path(path_).parent_path().string();
        if (::inotify_add_watch(inotify_, dir.empty() ? "." : dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
          return base::Fail(base::MakePathError("inotify_add_watch", dir, errno));
        }
      }
    }
    if (options.keys && ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
      termios raw = savedTerminal;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // keys one at a time; Ctrl-C still interrupts
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        terminalTaken = true;
        keys_ = true;
        static const bool registered = std::atexit(restoreTerminal) == 0;
        (void)registered;
      }
    }
    return {};
  }

  // Opens the script's file; a FIFO is opened for writing too, so that it
  // never reads as ended while no writer has it open: a script may come in
  // several writes.
  base::Status openScript() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return base::Fail(base::MakePathError("stat", path_, errno));
    if (!S_ISFIFO(st.st_mode)) {
      // A file cannot be watched for reading: it is read whole now and run
      // from the loop's next turn.
      auto text = base::ReadFile(path_, 1 << 20);
      if (!text) return base::Fail(text.error());
      pendingText_ += *text + "\n";
      takeLines();
      waitUntil_ = Clock::time_point{};
      return {};
    }
    script_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (script_ < 0) return base::Fail(base::MakePathError("open", path_, errno));
    return {};
  }

  // The complete lines read so far, to run; a line past kMaxLine is
  // dropped, up to its end.
  void takeLines() {
    size_t at = 0;
    for (size_t eol; (eol = pendingText_.find('\n', at)) != std::string::npos; at = eol + 1) {
      if (dropping_) {
        dropping_ = false;
        continue;
      }
      lines_.push_back(pendingText_.substr(at, eol - at));
    }
    pendingText_.erase(0, at);
    if (pendingText_.size() > kMaxLine) {
      if (!dropping_) {
        base::log::Warning("input line ignored",
                           {{"path", path_}, {"error", "longer than " + std::to_string(kMaxLine) + " bytes"}});
      }
      dropping_ = true;
      pendingText_.clear();
    }
  }

  // Stops reading the FIFO while the queue is full, and reads on once it
  // has room.
  void throttle() {
    if (script_ < 0 || !callbacks_.watch) return;
    if (reading_ && lines_.size() >= kMaxQueue) {
      callbacks_.watch(script_, false);
      reading_ = false;
    } else if (!reading_ && lines_.size() < kMaxQueue / 2) {
      callbacks_.watch(script_, true);
      reading_ = true;
    }
  }

  // Something was made in the script's directory: maybe the script.
  void created() {
    char buffer[4096];
    while (::read(inotify_, buffer, sizeof buffer) > 0) {
    }
    if (!openScript()) return;
    base::log::Info("input device found", {{"name", names_.front()}, {"path", path_}});
    if (callbacks_.watch) {
      callbacks_.watch(inotify_, false);
      if (script_ >= 0) callbacks_.watch(script_, true);
    }
    ::close(inotify_);
    inotify_ = -1;
  }

  std::vector<int> Fds() const override {
    std::vector<int> fds;
    if (inotify_ >= 0) fds.push_back(inotify_);
    if (script_ >= 0) fds.push_back(script_);
    if (keys_) fds.push_back(STDIN_FILENO);
    return fds;
  }

  void Ready(int fd, Clock::time_point now) override {
    char buffer[512];
    if (fd == STDIN_FILENO && keys_) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        // The terminal is gone: no more keys.
        if (callbacks_.watch) callbacks_.watch(STDIN_FILENO, false);
        restoreTerminal();
        keys_ = false;
        return;
      }
      typed_.append(buffer, static_cast<size_t>(n));
      keys();
      return;
    }
    if (fd == inotify_ && inotify_ >= 0) return created();
    if (fd != script_) return;
    // A bounded amount per wake-up: what is left wakes the loop again.
    for (size_t taken = 0; taken < kReadPerWake;) {
      const ssize_t n = ::read(script_, buffer, sizeof buffer);
      if (n > 0) {
        pendingText_.append(buffer, static_cast<size_t>(n));
        taken += static_cast<size_t>(n);
        takeLines();
        continue;
      }
      if (n == 0 || errno != EAGAIN) {
        // The end of a file (or a failed read): what is left is read out.
        if (callbacks_.watch) callbacks_.watch(script_, false);
        ::close(script_);
        script_ = -1;
        if (!pendingText_.empty()) pendingText_.push_back('\n');
      }
      break;
    }
    takeLines();
    run(now);
    throttle();
  }

  Clock::time_point NextDeadline() const override { return waitUntil_; }

  void Expire(Clock::time_point now) override {
    if (now < waitUntil_) return;
    waitUntil_ = Clock::time_point::max();
    run(now);
    throttle();
  }

 private:
  void emit(const std::string& name, input::Event event) {
    if (callbacks_.event) callbacks_.event(name, event);
  }

  // The script's lines up to the next wait.
  void run(Clock::time_point now) {
    for (size_t ran = 0; waitUntil_ == Clock::time_point::max() && !lines_.empty(); ++ran) {
      if (ran == kLinesPerTurn) {
        waitUntil_ = now;  // the rest in the loop's next turn
        break;
      }
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      std::vector<std::string_view> words;
      for (size_t at = 0; at < line.size();) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) break;
        const size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(std::string_view(line).substr(start, end - start));
        at = end;
      }
      if (words.empty() || words[0].starts_with('#')) continue;
      if (words[0] == "wait" && words.size() == 2) {
        if (auto d = input::ParseDuration(words[1])) {
          waitUntil_ = now + *d;
          continue;
        }
      }
      static constexpr std::pair<std::string_view, input::Event> kEvents[] = {
          {"cw", input::Event::Cw},
          {"ccw", input::Event::Ccw},
          {"click", input::Event::Click},
          {"hold", input::Event::Hold},
      };
      const auto e =
          std::find_if(std::begin(kEvents), std::end(kEvents), [&](const auto& k) { return k.first == words[0]; });
      const bool named = words.size() == 2 && std::find(names_.begin(), names_.end(), words[1]) != names_.end();
      if (e == std::end(kEvents) || words.size() > 2 || (words.size() == 2 && !named)) {
        base::log::Warning("input line ignored", {{"path", path_}, {"line", line}});
        continue;
      }
      emit(named ? std::string(words[1]) : names_.front(), e->second);
    }
  }

  // The keys typed so far: arrows come as "ESC [ C" and "ESC [ D".
  void keys() {
    size_t at = 0;
    while (at < typed_.size()) {
      const char c = typed_[at];
      if (c == '\x1b') {
        if (typed_.size() - at < 3) break;  // the rest of the sequence is still to come
        if (typed_[at + 1] == '[' && typed_[at + 2] == 'C') emit(names_.front(), input::Event::Cw);
        if (typed_[at + 1] == '[' && typed_[at + 2] == 'D') emit(names_.front(), input::Event::Ccw);
        at += 3;
        continue;
      }
      if (c == '\n' || c == '\r') emit(names_.front(), input::Event::Click);
      if (c == 'h' || c == 'H') emit(names_.front(), input::Event::Hold);
      ++at;
    }
    typed_.erase(0, at);
  }

  std::vector<std::string> names_;
  input::Callbacks callbacks_;
  int script_ = -1;
  int inotify_ = -1;  // while the script's file is not there yet
  std::string path_;
  bool keys_ = false;
  std::string pendingText_, typed_;
  bool dropping_ = false;  // the line coming in is past kMaxLine
  bool reading_ = true;    // the FIFO is watched
  std::deque<std::string> lines_;
  Clock::time_point waitUntil_ = Clock::time_point::max();
};

}  // namespace

base::Result<std::unique_ptr<input::Source>> MakeKnob(std::span<const config::Input> inputs, input::Callbacks callbacks,
                                                      const KnobOptions& options) {
  std::vector<std::string> names;
  for (const auto& in : inputs) {
    if (in.Type != "rotary" && in.Type != "button") {
      return base::Fail(base::Errorf("input {}: type {} is not available (rotary, button)", base::Quote(in.Name),
                                     base::Quote(in.Type)));
    }
    names.push_back(in.Name);
  }
  auto knob = std::make_unique<Knob>(std::move(names), std::move(callbacks));
  if (inputs.empty()) return std::unique_ptr<input::Source>(std::move(knob));
  if (auto st = knob->Open(options); !st) return base::Fail(st.error());
  base::log::Debug("simulated input", {{"name", inputs.front().Name}});
  return std::unique_ptr<input::Source>(std::move(knob));
}

}  // namespace sondril_sim
