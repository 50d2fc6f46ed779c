// `sondril-sim --check`: a configuration checked the way the program on a
// board sets it up, on the simulated board and without the splash.
#pragma once

#include <string>

#include "sim/board.h"

namespace sondril_sim {

// Loads `file` and sets up its displays on `board`, its visuals and pages;
// writes every error found, each with the file, line and column of what it
// is about, to standard error and returns 1, or writes the displays, visuals
// and pages found to standard output and returns 0.
int Check(const std::string& file, sim::Board& board);

}  // namespace sondril_sim
