// Panels drawn in a terminal: 24-bit colour upper-half-block characters, two
// glass rows per character row, the panels side by side under their labels.
#pragma once

#include <string>
#include <vector>

#include "sim/controller.h"

namespace sim {

struct ShownPanel {
  std::string label;
  Picture glass;
};

// The panels scaled down together (the same factor for all, by averaging the
// pixels each character half covers; never up) so that they fit side by side
// in `cols` columns and `rows` rows: one label row, then the pictures. Every
// line ends with the colours reset and a line end; nothing moves the cursor.
std::string RenderPanels(const std::vector<ShownPanel>& panels, int cols, int rows);

}  // namespace sim
