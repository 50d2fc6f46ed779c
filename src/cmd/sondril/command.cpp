#include "cmd/sondril/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/file.h"
#include "base/log.h"
#include "base/xdg.h"
#include "cmd/sondril/run.h"
#include "config/explain.h"
#include "config/load.h"

namespace sondril {

std::vector<std::string> configurationPath;
std::string configurationFile;
std::shared_ptr<const config::Structure> configuration;
std::string logFile;
bool logDebug = false;
bool logTrace = false;
Extension extension;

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
  std::vector<std::string> parts;
  size_t i = 0;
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
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::Fail(base::MakeSyscallError("getwd", errno));
  return cleanPath(std::string(buf) + "/" + path);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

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
  for (const auto& f : extension.flags) flags.push_back({f.shortName, f.longName, f.text ? "string" : "", f.help});
  std::vector<std::string> left;
  size_t width = 0;
  for (const auto& f : flags) {
    std::string l = f.shortName.empty() ? fmt::format("      --{}", f.longName)
                                        : fmt::format("  -{}, --{}", f.shortName, f.longName);
    if (*f.type) l += std::string(" ") + f.type;
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out = fmt::format("Usage:\n  {} [flags]\n\nFlags:\n", extension.name);
  for (size_t i = 0; i < left.size(); ++i) out += fmt::format("{:<{}}   {}\n", left[i], width, flags[i].help);
  return out;
}

std::string helpText() {
  std::string text = std::string(kDescription) + "\n\n";
  if (!extension.about.empty()) text += extension.about + "\n\n";
  return text + usageText();
}

void fatal(const base::Error& err) {
  std::fflush(stdout);
  writeAll(STDERR_FILENO, fmt::format("Fatal error: {}\n", err.Message()));
  std::exit(1);
}

base::Status entrypointArgs() {
  if (!logFile.empty()) {
    base::log::Info("logging to file", {{"path", logFile}});
    int fd = ::open(logFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return base::Fail(base::MakePathError("open", logFile, errno));
    base::log::SetOutput(fd);  // stays open for the life of the process
  }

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
  if (config::ExplainError(configurationFile, loaded.error())) return base::Fail(base::New("configuration failed"));
  return base::Fail(loaded.error());
}

namespace {

// The parser's own messages, in the words users of such tools know.
std::string parseErrorMessage(const CLI::ParseError& e, const std::vector<std::string>& args) {
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    for (const auto& a : args) {
      if (a.size() > 1 && a[0] == '-' && a != "-") {
        if (a.size() > 2 && a[1] == '-') return "unknown flag: " + a.substr(0, a.find('='));
        return fmt::format("unknown shorthand flag: '{}' in {}", a[1], a);
      }
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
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

// Reports a command-line error the way the command does: "Error: ", the usage
// text and a blank line on standard error; then the fatal line.
[[noreturn]] void commandFailed(const base::Error& err) {
  std::fflush(stdout);
  writeAll(STDERR_FILENO, fmt::format("Error: {}\n{}\n", err.Message(), usageText()));
  fatal(err);
}

}  // namespace

namespace {

int run(int argc, char** argv);

}  // namespace

int Main(int argc, char** argv, Extension ext) {
  base::ReserveStandardStreams();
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
  configurationPath.emplace_back(".");

  CLI::App app{kDescription, extension.name};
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
    if (f.text) {
      app.add_option(names, *f.text, f.help)->multi_option_policy(last);
    } else if (f.on) {
      app.add_flag(names, *f.on, f.help);
    }
  }
  app.add_option("args", positional);
  app.positionals_at_end(false);

  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    commandFailed(base::New(parseErrorMessage(e, app.remaining())));
  } catch (const std::exception& e) {
    commandFailed(base::New(e.what()));
  }

  if (help) {
    std::string text = helpText();
    writeAll(STDOUT_FILENO, text);
    return 0;
  }

  if (auto st = entrypointArgs(); !st) commandFailed(st.error());
  if (extension.prepare) {
    if (auto st = extension.prepare(); !st) commandFailed(st.error());
  }
  entrypoint();
  if (extension.halted) extension.halted();
  return 0;
}

}  // namespace

}  // namespace sondril
