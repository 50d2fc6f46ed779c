// The simulated board a configuration describes: a controller model for every
// panel block, attached where the block says.
#pragma once

#include <string>
#include <vector>

#include "config/structure.h"
#include "sim/board.h"

namespace sondril_sim {

struct Panel {
  std::string name;  // the display block's name
  std::string type;  // "ssd1306", "sh1106", "st7789"
  sim::ControllerPtr controller;
};

// Fills `board` from `cfg`: bus 1 and port 0.0, every I2C bus, SPI port and
// GPIO line a display block names, and one model per ssd1306, sh1106 and
// st7789 block. Returns the panels in configuration order.
std::vector<Panel> Wire(const config::Structure& cfg, sim::Board& board);

}  // namespace sondril_sim
