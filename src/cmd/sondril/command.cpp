/*
 * The command-line front shared by sondril and its extensions: Main stores the Extension, run
 * registers the common flags and the extension's own with CLI11, NormalizeArguments first rewrites
 * the arguments into a shape that parser takes, and then one of three paths follows: help text,
 * the extension's check, or loading the configuration (entrypointArgs), prepare, entrypoint and
 * halted. The globals below are the state all these steps share. `extension` must be set before
 * usageText, knownFlags or parseErrorMessage run, because all three read its flags.
 */
#include "cmd/sondril/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "base/xdg.h"
#include "cmd/sondril/run.h"
#include "config/explain.h"
#include "config/load.h"

namespace sondril {

// Directories searched in order for sondril.conf: each XDG configuration directory joined with
// "sondril", then "." (run appends it last).
std::vector<std::string> configurationPath;
// Set by --config or else by discover; it stays empty when no directory holds the file.
std::string configurationFile;
// Set only when loading succeeds, and before prepare runs, so an extension's prepare may
// dereference it.
std::shared_ptr<const config::Structure> configuration;
std::string logFile;
bool logDebug = false;
bool logTrace = false;
Extension extension;

// Short writes continue with the rest and EINTR retries; any other error, or a write of zero
// bytes, drops the remaining text without reporting it.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

constexpr const char* kName = "sondril";
constexpr const char* kDescription = "Sondril is a music player frontend for graphic displays";
constexpr const char* kConfigName = "sondril.conf";

// For a path {"/a/sondril", "."} this ends "look in /a/sondril,.)".
std::string configHelp() {
  std::string joined;
  for (size_t i = 0; i < configurationPath.size(); ++i) {
    if (i > 0) joined += ",";
    joined += configurationPath[i];
  }
  return "configuration file (default is look in " + joined + ")";
}

// Lexically cleans an absolute path: no ".", "..", or repeated slashes.
std::string cleanPath(const std::string& path) {
  // Example: "/a//b/./c/../d" splits into a, b, c, d; c is popped by "..", giving "/a/b/d". A ".."
  // at the root is dropped ("/../x" gives "/x"), and a path with no parts gives "/".
  std::vector<std::string> parts;
  size_t i = 0;
  // The loop runs while i <= size so the final part, which has no slash after it, is read; after
  // it, i becomes size + 1 and the loop ends.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

base::Result<std::string> absolutePath(const std::string& path) {
  // A relative path is joined to the working directory; a getcwd failure, including one longer
  // than the 4096-byte buffer, is reported as a syscall error.
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::Fail(base::MakeSyscallError("getwd", errno));
  return cleanPath(std::string(buf) + "/" + path);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Joining to the root gives "/name", not "//name".
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The first entry whose sondril.conf exists and is not a directory wins. An entry whose stat fails
// for any reason is skipped, and finding nothing is not an error; only a failure to make an entry
// absolute stops the search.
base::Status discover() {
  for (const auto& entry : configurationPath) {
    auto dir = absolutePath(entry);
    if (!dir) return base::Fail(dir.error());
    base::log::Trace("looking for sondril.conf", {{"path", *dir}});
    std::string file = joinPath(*dir, kConfigName);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    configurationFile = file;
    base::log::Trace("using for sondril.conf", {{"path", file}});
    return {};
  }
  return {};
}

}  // namespace

std::vector<std::string> makeConfigurationPath() {
  std::vector<std::string> path;
  for (const auto& dir : base::xdg::ConfigDirsFromEnvironment()) path.push_back(joinPath(dir, kName));
  return path;
}

std::string usageText() {
  struct Flag {
    std::string shortName;
    std::string longName;
    const char* type;
    std::string help;
  };
  // The common flags sorted by long name, then the program's own.
  std::vector<Flag> flags = {
      {"c", "config", "string", configHelp()},
      {"D", "debug", "", "enable debug log messages"},
      {"h", "help", "", "help for " + extension.name},
      {"l", "log", "string", "log file (default: use standard output)"},
      {"T", "trace", "", "enable trace log messages"},
  };
  // A flag with a text target takes a value and shows "string" in its column.
  for (const auto& f : extension.flags) flags.push_back({f.shortName, f.longName, f.text ? "string" : "", f.help});
  std::vector<std::string> left;
  size_t width = 0;
  for (const auto& f : flags) {
    // Six spaces before "--" line long-only names up with the long names after "  -x, ".
    std::string l = f.shortName.empty() ? fmt::format("      --{}", f.longName)
                                        : fmt::format("  -{}, --{}", f.shortName, f.longName);
    if (*f.type) l += std::string(" ") + f.type;
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out = fmt::format("Usage:\n  {} [flags]\n\nFlags:\n", extension.name);
  // Each left column is padded to the widest one, then three spaces and the help text.
  for (size_t i = 0; i < left.size(); ++i) out += fmt::format("{:<{}}   {}\n", left[i], width, flags[i].help);
  return out;
}

std::string helpText() {
  std::string text = std::string(kDescription) + "\n\n";
  if (!extension.about.empty()) text += extension.about + "\n\n";
  return text + usageText();
}

void fatal(const base::Error& err) {
  // Stdout is flushed first so anything it buffered appears before the message.
  std::fflush(stdout);
  writeAll(STDERR_FILENO, fmt::format("Fatal error: {}\n", err.Message()));
  std::exit(1);
}

base::Status entrypointArgs() {
  if (!logFile.empty()) {
    base::log::Info("logging to file", {{"path", logFile}});
    // Appended to, and created with mode 0640 if missing; the "logging to file" line above still
    // goes to the previous output.
    int fd = ::open(logFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return base::Fail(base::MakePathError("open", logFile, errno));
    base::log::SetOutput(fd, logFile);  // stays open for the life of the process
  }

  // --trace wins over --debug when both are given.
  if (logTrace) {
    base::log::SetLevel(base::log::Level::Trace);
  } else if (logDebug) {
    base::log::SetLevel(base::log::Level::Debug);
  }

  if (configurationFile.empty()) {
    if (auto st = discover(); !st) return st;
  }

  auto loaded = config::Load(configurationFile);
  if (loaded) {
    configuration = *loaded;
    return {};
  }
  // When ExplainError returns true only a short message follows; otherwise the loader's own error
  // is returned.
  if (config::ExplainError(configurationFile, loaded.error())) return base::Fail(base::New("configuration failed"));
  return base::Fail(loaded.error());
}

namespace {

// The parser's own messages, in the words users of such tools know.
std::string parseErrorMessage(const CLI::ParseError& e, const std::vector<std::string>& args) {
  std::string what = e.what();
  // Names the first argument that looks like a flag (a lone "-" does not): a long one cut at "=",
  // or the character after the dash of a short group.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    for (const auto& a : args) {
      if (a.size() > 1 && a[0] == '-' && a != "-") {
        if (a.size() > 2 && a[1] == '-') return "unknown flag: " + a.substr(0, a.find('='));
        return fmt::format("unknown shorthand flag: '{}' in {}", a[1], a);
      }
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // Finds which flag that takes a value the parser's message names.
    std::vector<std::string> valued = {"--config", "--log"};
    for (const auto& f : extension.flags) {
      if (f.text) valued.push_back("--" + f.longName);
    }
    for (const auto& flag : valued) {
      if (what.find(flag) != std::string::npos) return fmt::format("flag needs an argument: {}", flag);
    }
  }
  return what;
}

// A flag as the command line knows it: its names and whether it takes a value.
struct KnownFlag {
  // An extension flag whose short name is not exactly one character gets none.
  char shortName = 0;  // 0: none
  std::string longName;
  bool takesValue = false;
};

std::vector<KnownFlag> knownFlags() {
  std::vector<KnownFlag> flags = {
      {'c', "config", true}, {'D', "debug", false}, {'T', "trace", false}, {'l', "log", true}, {'h', "help", false},
  };
  for (const auto& f : extension.flags) {
    flags.push_back({f.shortName.size() == 1 ? f.shortName[0] : '\0', f.longName, f.text != nullptr});
  }
  return flags;
}

// The values a boolean flag takes after "=".
std::optional<bool> parseBool(std::string_view v) {
  // Only these four spellings; anything else is refused by the caller.
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  return std::nullopt;
}

}  // namespace

// Long forms become "--name value" for flags with values and "--name=true/false" for boolean ones;
// short groups are checked one character at a time. Example: "-Dc f" keeps "-Dc" and then "f" (D
// is boolean, c takes the next argument), while "-cfile" is kept alone and "-c=x" is an error.
// Everything from "--" on is passed through untouched.
base::Result<std::vector<std::string>> NormalizeArguments(const std::vector<std::string>& args) {
  const std::vector<KnownFlag> flags = knownFlags();
  auto byLong = [&](std::string_view name) -> const KnownFlag* {
    for (const auto& f : flags) {
      if (f.longName == name) return &f;
    }
    return nullptr;
  };
  auto byShort = [&](char c) -> const KnownFlag* {
    for (const auto& f : flags) {
      if (f.shortName != 0 && f.shortName == c) return &f;
    }
    return nullptr;
  };
  auto invalid = [](const std::string& typed, const std::string& why) {
    return base::Fail(base::New(fmt::format("invalid flag {}: {}", base::Quote(typed), why)));
  };

  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (a.size() > 2 && a.starts_with("--")) {
      const size_t eq = a.find('=');
      // The name between "--" and "=", or the rest of the argument when there is no "=".
      const KnownFlag* f = byLong(std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (f == nullptr) {
        out.push_back(a);  // the parser names the unknown flag
        continue;
      }
      const std::string name = "--" + f->longName;
      if (eq == std::string::npos) {
        out.push_back(a);
        // The next argument is the value, whatever it looks like.
        if (f->takesValue && i + 1 < args.size()) out.push_back(args[++i]);
        continue;
      }
      const std::string value = a.substr(eq + 1);
      if (!f->takesValue) {
        auto on = parseBool(value);
        if (!on) return invalid(a, fmt::format("the value of {} is true or false", name));
        out.push_back(name + (*on ? "=true" : "=false"));
        continue;
      }
      // "--log=" is the empty value; the argument after it is not looked at.
      out.push_back(name);
      out.push_back(value);
      continue;
    }
    // A lone "-" has size 1 and so falls through to be kept as a positional argument.
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      out.push_back(a);
      for (size_t j = 1; j < a.size(); ++j) {
        const KnownFlag* f = byShort(a[j]);
        // An unknown short character fails here, before the parser sees it.
        if (f == nullptr) return base::Fail(base::New(fmt::format("unknown shorthand flag: '{}' in {}", a[j], a)));
        const bool equals = j + 1 < a.size() && a[j + 1] == '=';
        if (equals) {
          return invalid(a, f->takesValue
                                ? fmt::format("write -{} VALUE or --{}=VALUE", a[j], f->longName)
                                : fmt::format("-{} takes no value (--{}=false turns it off)", a[j], f->longName));
        }
        // Boolean short flags may be bundled; a flag that takes a value ends the group.
        if (!f->takesValue) continue;
        // The rest of the argument is the value, or else the next argument.
        if (j + 1 == a.size() && i + 1 < args.size()) out.push_back(args[++i]);
        break;
      }
      continue;
    }
    out.push_back(a);
  }
  return out;
}

namespace {

// Reports a command-line error the way the command does: "Error: ", the usage
// text and a blank line on standard error; then the fatal line.
[[noreturn]] void commandFailed(const base::Error& err) {
  std::fflush(stdout);
  // usageText ends with a newline, so the format's own one leaves a blank line before fatal writes
  // its line and exits with status 1.
  writeAll(STDERR_FILENO, fmt::format("Error: {}\n{}\n", err.Message(), usageText()));
  fatal(err);
}

}  // namespace

namespace {

int run(int argc, char** argv);

}  // namespace

int Main(int argc, char** argv, Extension ext) {
  base::ReserveStandardStreams();
  // Stored before run, because flag registration, usage and error messages all read it.
  extension = std::move(ext);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Loading and set-up hold what the configuration asks for; when that is
    // more than the machine has, the program ends like on any other failure.
    base::log::Fatal("out of memory");
  }
}

namespace {

int run(int argc, char** argv) {
  configurationPath = makeConfigurationPath();
  // Searched last, after every XDG directory.
  configurationPath.emplace_back(".");

  CLI::App app{kDescription, extension.name};
  // With no arguments this removes CLI11's own help flag, so -h is an ordinary flag and helpText
  // is printed instead.
  app.set_help_flag();
  bool help = false;
  std::vector<std::string> positional;
  // A flag given twice takes its last value, as on other command lines.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-c,--config", configurationFile, configHelp())->multi_option_policy(last);
  app.add_flag("-D,--debug", logDebug, "enable debug log messages");
  app.add_flag("-T,--trace", logTrace, "enable trace log messages");
  app.add_option("-l,--log", logFile, "log file (default: use standard output)")->multi_option_policy(last);
  app.add_flag("-h,--help", help, "help for " + extension.name);
  for (const auto& f : extension.flags) {
    std::string names = (f.shortName.empty() ? "" : "-" + f.shortName + ",") + "--" + f.longName;
    // An extension flag with neither a text nor a boolean target is not registered.
    if (f.text) {
      app.add_option(names, *f.text, f.help)->multi_option_policy(last);
    } else if (f.on) {
      app.add_flag(names, *f.on, f.help);
    }
  }
  app.add_option("args", positional);
  // Positional arguments may appear between flags.
  app.positionals_at_end(false);

  auto args = NormalizeArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!args) commandFailed(args.error());
  try {
    // CLI11's vector overload of parse takes the arguments in reverse order.
    std::vector<std::string> reversed(args->rbegin(), args->rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // remaining() holds the arguments left unparsed, which parseErrorMessage searches for the
    // unknown flag.
    commandFailed(base::New(parseErrorMessage(e, app.remaining())));
  } catch (const std::exception& e) {
    commandFailed(base::New(e.what()));
  }

  // Handled before any configuration is looked for, so help works without one.
  if (help) {
    std::string text = helpText();
    writeAll(STDOUT_FILENO, text);
    return 0;
  }

  // Check mode needs both the flag target and the function; it only discovers the file, skipping
  // logging set-up, loading and prepare, and returns the check's status.
  if (extension.checking != nullptr && *extension.checking && extension.check) {
    if (configurationFile.empty()) {
      if (auto st = discover(); !st) commandFailed(st.error());
    }
    return extension.check(configurationFile);
  }
  if (auto st = entrypointArgs(); !st) commandFailed(st.error());
  // Runs after the configuration is loaded, and before the run loop.
  if (extension.prepare) {
    if (auto st = extension.prepare(); !st) commandFailed(st.error());
  }
  entrypoint();
  if (extension.halted) extension.halted();
  return 0;
}

}  // namespace

}  // namespace sondril
