// The process-wide structured logger.
//
// Each entry is one line. On a terminal:
//   INFO[0003] setting up display                         name=oled type=ssd1306
// with the level and keys coloured; elsewhere:
//   time="2026-12-15T10:00:03+01:00" level=info msg="setting up display" name=oled type=ssd1306
// Fields are written in key order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::log {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug, Trace };

struct Field {
  std::string key;
  std::string value;
};

using Fields = std::vector<Field>;

// The field value for an error is its message.
inline Field ErrorField(const Error& err) { return {"error", err.Message()}; }

// An entry: a set of fields that messages are logged through.
class Entry {
 public:
  Entry() = default;
  explicit Entry(Fields fields) : fields_(std::move(fields)) {}

  Entry With(Fields more) const;

  void Log(Level level, std::string_view message) const;
  void Trace(std::string_view message) const { Log(Level::Trace, message); }
  void Debug(std::string_view message) const { Log(Level::Debug, message); }
  void Info(std::string_view message) const { Log(Level::Info, message); }
  void Warning(std::string_view message) const { Log(Level::Warning, message); }
  [[noreturn]] void Fatal(std::string_view message) const;

  const Fields& Data() const { return fields_; }

 private:
  Fields fields_;
};

inline Entry With(Fields fields) { return Entry(std::move(fields)); }

inline void Trace(std::string_view message, Fields fields = {}) { Entry(std::move(fields)).Trace(message); }
inline void Debug(std::string_view message, Fields fields = {}) { Entry(std::move(fields)).Debug(message); }
inline void Info(std::string_view message, Fields fields = {}) { Entry(std::move(fields)).Info(message); }
inline void Warning(std::string_view message, Fields fields = {}) { Entry(std::move(fields)).Warning(message); }
[[noreturn]] inline void Fatal(std::string_view message, Fields fields = {}) {
  Entry(std::move(fields)).Fatal(message);
}

// Output: a file descriptor the logger writes to (standard error at start). The
// logger does not take ownership; a descriptor given here must stay open.
// Whether the terminal layout is used is decided from the descriptor.
// `name` (a path) names the output in the message written to standard error
// when an entry cannot be written to it: that entry, and every later one
// that fails, then goes to standard error.
void SetOutput(int fd, std::string name = "");
int Output();
// Forces the layout, for tests: true for the terminal layout.
void SetTerminalLayout(bool terminal);

void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);

// Level name as written in the plain layout ("warning").
std::string_view LevelName(Level level);

// Formats one line (without writing it). `now` is the wall-clock time in
// nanoseconds since the epoch, `elapsed` the whole seconds since start.
std::string FormatPlain(Level level, std::string_view message, const Fields& fields, long long nowNanos);
std::string FormatTerminal(Level level, std::string_view message, const Fields& fields, long long elapsedSeconds);

// Whether a value is written in quotes in a log line.
bool NeedsQuoting(std::string_view value);

}  // namespace base::log
