// The sondril command: flags, logging set-up, configuration discovery and
// loading, then the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "input/source.h"

namespace sondril {

// Process-wide values, written during start-up and only read afterwards.
extern std::vector<std::string> configurationPath;
extern std::string configurationFile;
extern std::shared_ptr<const config::Structure> configuration;
extern std::string logFile;
extern bool logDebug;
extern bool logTrace;

// What a program built on this command adds to it: its name, flags of its own
// and hooks into the run. The defaults are sondril itself.
struct Extension {
  // A flag of the program's own, listed in the help text after the common
  // ones: a string option when `text` is set, a boolean flag otherwise.
  struct Flag {
    std::string shortName;  // may be empty
    std::string longName;
    std::string help;
    std::string* text = nullptr;
    bool* on = nullptr;
  };

  // The name in the usage line and the help flag's text.
  std::string name = "sondril";
  // A paragraph after the short description in the help text; none if empty.
  std::string about;
  std::vector<Flag> flags;
  // Runs once the configuration is loaded, before the run loop; its error
  // is reported like a command-line error.
  std::function<base::Status()> prepare;
  // After a refresh of the display of that name: its first one during set-up,
  // then every one the front end makes (several in a batch when several
  // displays changed).
  std::function<void(const std::string& name)> refreshed;
  // Makes the source of the `input` blocks for the front end; the kernel's
  // devices when unset.
  input::SourceFactory inputs;
  // After the halting pass.
  std::function<void()> halted;
  // When `checking` points to true, the program only checks its
  // configuration: `check` is called with the file found (instead of loading
  // it and running) and its result is the exit status.
  const bool* checking = nullptr;
  std::function<int(const std::string& file)> check;
  // When it points to true, the run loop goes on as if SIGINT had arrived
  // right after "idling...".
  const bool* once = nullptr;
};

// The extension in force, set by Main.
extern Extension extension;

// Each XDG configuration directory joined with "sondril".
std::vector<std::string> makeConfigurationPath();

// The argument hook: log output and level, discovery, loading.
base::Status entrypointArgs();

// "Fatal error: <message>" on standard error, exit status 1.
[[noreturn]] void fatal(const base::Error& err);

// Parses the command line and runs the command with `ext`; returns the exit
// status.
int Main(int argc, char** argv, Extension ext = {});

// Checks the flags among `args` (the arguments after the program name) and
// puts them in the forms the parser reads unambiguously: "--log=" becomes
// the empty value of --log, whatever follows it; "--debug=false" and the
// like are checked for a boolean value. A malformed flag is an error that
// quotes it as typed.
base::Result<std::vector<std::string>> NormalizeArguments(const std::vector<std::string>& args);

// Writes all of `text` to `fd` directly, past interrupted writes; gives up
// silently on an error (the output is gone).
void writeAll(int fd, std::string_view text);

// Help and usage texts.
std::string helpText();
std::string usageText();

}  // namespace sondril
