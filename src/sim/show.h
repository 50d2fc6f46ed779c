// Panels drawn in a terminal: 24-bit colour upper-half-block characters, two
// glass rows per character row, each glass in a frame labelled with its name.
#pragma once

#include <string>
#include <vector>

#include "sim/controller.h"

namespace sim {

struct ShownPanel {
  std::string label;
  Picture glass;
};

// The panels in a window of `cols` columns and `rows` rows. Each glass is
// scaled on its own, by a whole factor (enlarged 2, 3, ... times, or reduced
// to a half, a third, ... by averaging the pixels each character half
// covers), to the largest size that fits beside the others; the panels stand
// side by side in columns, and a column may hold several panels one above
// the other, whichever arrangement shows the smallest of them largest. Each
// glass gets a frame of line-drawing characters with its label in the top
// edge, so that a dark panel is seen as one. In a window too small for that
// the frames go; panels that do not fit at all are left out, so that nothing
// runs past the window's edge. Every line ends with the colours reset and a
// line end; nothing moves the cursor.
std::string RenderPanels(const std::vector<ShownPanel>& panels, int cols, int rows);

}  // namespace sim
