// The sondril command: flags, logging set-up, configuration discovery and
// loading, then the run loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"

namespace sondril {

// Process-wide values, written during start-up and only read afterwards.
extern std::vector<std::string> configurationPath;
extern std::string configurationFile;
extern std::shared_ptr<const config::Structure> configuration;
extern std::string logFile;
extern bool logDebug;
extern bool logTrace;

// Each XDG configuration directory joined with "sondril".
std::vector<std::string> makeConfigurationPath();

// The argument hook: log output and level, discovery, loading.
base::Status entrypointArgs();

// The run step.
void entrypoint();

// "Fatal error: <message>" on standard error, exit status 1.
[[noreturn]] void fatal(const base::Error& err);

// Parses the command line and runs the command; returns the exit status.
int Main(int argc, char** argv);

// Help and usage texts.
std::string helpText();
std::string usageText();

}  // namespace sondril
