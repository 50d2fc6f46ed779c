/*
 * Formats and writes one line per log entry to an output descriptor kept in a process-wide State,
 * whose level, layout choice and descriptor are atomics read on every call. Entry::Log filters by
 * level, picks the terminal or plain layout for the descriptor and writes the whole line. When
 * that output is not standard error and the write fails, the line goes to standard error too,
 * preceded once by a warning. Both layouts sort fields by key and quote values only where
 * NeedsQuoting asks.
 */
#include "base/log.h"

#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace base::log {
namespace {

// Shared by every entry; terminal is 0 to force the plain layout and 1 to force the terminal one.
struct State {
  std::atomic<int> fd{STDERR_FILENO};
  std::string name;                 // of the output, for the message when writing to it fails
  std::atomic<bool> failed{false};  // that message was written
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::atomic<int> terminal{-1};  // -1: decide from the descriptor
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

State& state() {
  static State s;
  return s;
}

// Created with the program, so "seconds since start" counts from start-up.
[[maybe_unused]] const State& startup = state();

// Writes all of `line`; returns 0 or the error number of the failed write.
int writeAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of zero bytes is reported as EIO rather than retried, so the loop cannot spin.
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// ANSI colour codes: red for the three most severe levels, yellow for Warning, cyan for Info, and
// white for Debug, Trace and anything else.
int colorOf(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error: return 31;
    case Level::Warning: return 33;
    case Level::Info: return 36;
    default: return 37;
  }
}

Fields sorted(const Fields& fields) {
  Fields out = fields;
  // Stable, so fields that share a key keep the order given.
  std::stable_sort(out.begin(), out.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
  return out;
}

void appendValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    out += Quote(value);
  } else {
    out += value;
  }
}

}  // namespace

// Keys already present get the new value in their old place; new keys go to the end. A key
// repeated within `more` ends with its last value, since the first copy is pushed and the second
// overwrites it.
Entry Entry::With(Fields more) const {
  Fields all = fields_;
  for (auto& f : more) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Field& g) { return g.key == f.key; });
    if (it != all.end()) {
      it->value = std::move(f.value);
    } else {
      all.push_back(std::move(f));
    }
  }
  return Entry(std::move(all));
}

namespace {

std::string format(int fd, Level level, std::string_view message, const Fields& fields) {
  const State& s = state();
  const int terminal = s.terminal.load();
  const bool useTerminal = terminal < 0 ? ::isatty(fd) == 1 : terminal == 1;
  if (useTerminal) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s.start);
    return FormatTerminal(level, message, fields, elapsed.count());
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return FormatPlain(level, message, fields, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

void Entry::Log(Level level, std::string_view message) const {
  if (!Enabled(level)) return;
  State& s = state();
  const int fd = s.fd.load();
  const int err = writeAll(fd, format(fd, level, message, fields_));
  // A failed write to standard error itself has nowhere else to go and is dropped.
  if (err == 0 || fd == STDERR_FILENO) return;
  // An entry the log file cannot take (a full disk) goes to standard error,
  // so that the reason of a fatal exit is never lost; the first time with a
  // line that says why.
  if (!s.failed.exchange(true)) {
    // Without a name the warning's error reads, for example, "write log output 5: ...".
    const std::string name = s.name.empty() ? fmt::format("log output {}", fd) : s.name;
    writeAll(STDERR_FILENO,
             format(STDERR_FILENO, Level::Warning, "writing to the log file failed, logging to standard error",
                    {ErrorField(MakePathError("write", name, err))}));
  }
  // Each entry whose write fails, the first included, is written here; only the warning is once
  // per output.
  writeAll(STDERR_FILENO, format(STDERR_FILENO, level, message, fields_));
}

void Entry::Fatal(std::string_view message) const {
  // Log still filters by level, so the line is dropped only when the level is set to Panic; the
  // exit happens either way.
  Log(Level::Fatal, message);
  std::exit(1);
}

void SetOutput(int fd, std::string name) {
  State& s = state();
  s.fd.store(fd);
  s.name = std::move(name);
  // Cleared so that a new output gets its own warning on its first failed write.
  s.failed.store(false);
}
int Output() { return state().fd.load(); }
void SetTerminalLayout(bool terminal) { state().terminal.store(terminal ? 1 : 0); }
void SetLevel(Level level) { state().level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(state().level.load()); }
// Lower values are more severe: at level Info (4), Warning (3) is enabled and Debug (5) is not.
bool Enabled(Level level) { return static_cast<int>(level) <= state().level.load(); }

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

// An empty value needs no quotes, so it is written as nothing after the equals sign.
bool NeedsQuoting(std::string_view value) {
  for (char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
    if (!plain) return true;
  }
  return false;
}

std::string FormatPlain(Level level, std::string_view message, const Fields& fields, long long nowNanos) {
  time_t secs = static_cast<time_t>(nowNanos / 1000000000LL);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string time(stamp, n);
  // tm_gmtoff is seconds east of UTC: 3600 gives "+01:00", -19800 gives "-05:30", 0 gives "Z".
  long off = tm.tm_gmtoff;
  if (off == 0) {
    time += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    time += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  std::string line = "time=" + Quote(time) + " level=" + std::string(LevelName(level)) + " msg=" + Quote(message);
  for (const Field& f : sorted(fields)) {
    line += ' ';
    line += f.key;
    line += '=';
    appendValue(line, f.value);
  }
  line += '\n';
  return line;
}

std::string FormatTerminal(Level level, std::string_view message, const Fields& fields, long long elapsedSeconds) {
  std::string name = ToLower(LevelName(level));
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
  // Cut to four letters: "warning" becomes "WARN", "debug" becomes "DEBU".
  name.resize(std::min<size_t>(name.size(), 4));
  int color = colorOf(level);
  // The message is left-aligned in 44 columns and the seconds padded to four digits: 3 becomes
  // [0003].
  std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] {:<44}", color, name, elapsedSeconds, message);
  for (const Field& f : sorted(fields)) {
    line += fmt::format(" \x1b[{}m{}\x1b[0m=", color, f.key);
    appendValue(line, f.value);
  }
  line += '\n';
  return line;
}

}  // namespace base::log
