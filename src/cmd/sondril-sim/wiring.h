// The simulated board a configuration describes: a controller model for every
// panel block, attached where the block says.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "sim/board.h"

namespace sondril_sim {

struct Panel {
  std::string name;  // the display block's name
  std::string type;  // the block's type
  sim::ControllerPtr controller;
  size_t block = 0;  // the block's index in the configuration
};

// The file name stem of a display's snapshots (`<stem>.png`, and
// `<stem>-halted.png` after the halting pass): the name with every byte
// other than ASCII letters, digits, "_", "-" and "." written as "%" and two
// upper-case hexadecimal digits, and so are a leading "." or "-" (no hidden
// files, nothing a command takes for an option) and the "-" of a name that
// ends in "-halted"; the empty name is "%". Different names give different
// stems, and no display's picture lands on another's halted one.
std::string SnapshotStem(const std::string& name);

// Fills `board` from `cfg`: bus 1 and port 0.0, every I2C bus, SPI port and
// GPIO line a display block names, and one model per block of a type with a
// panel of its own (the model of sim::ModelOf), attached by the type's
// transport rule. Returns the panels in configuration order; a panel type
// the simulator has no model for is an error naming the block and its type.
base::Result<std::vector<Panel>> Wire(const config::Structure& cfg, sim::Board& board);

}  // namespace sondril_sim
