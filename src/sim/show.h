// Panels drawn in a terminal: 24-bit colour upper-half-block characters, two
// glass rows per character row, each glass in a frame labelled with its name.
#pragma once

#include <algorithm>
#include <cstdint>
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

// Whether all the panels shown together in a window of `cols` x `rows` are
// each as large as it would be alone there; else they are better shown one
// at a time.
bool ShowTogether(const std::vector<ShownPanel>& panels, int cols, int rows);

// A terminal redrawn by difference: it keeps what it last drew, cell by
// cell (a character and its two colours), and writes only the cells that
// changed, each run of them after a cursor move, instead of clearing the
// terminal and writing everything again.
class Screen {
 public:
  // The rows at the bottom left to the log, which scrolls there alone.
  static constexpr int kLogRows = 3;

  // What turns the terminal (`cols` x `rows`) from the last frame into this
  // one: `panels` (lines as RenderPanels writes them) from the top, `status`
  // on the row above the log's rows. The first frame, and the first after
  // the size changed, clears the terminal, confines scrolling to the log's
  // rows and leaves the cursor at their bottom; later frames put the cursor
  // back where the log left it, and are empty when nothing changed.
  std::string Frame(const std::string& panels, const std::string& status, int cols, int rows);

  // The rows the panels may take in a terminal of `rows` rows.
  static int PanelRows(int rows) { return std::max(1, rows - 1 - kLogRows); }

  // Gives the whole terminal back to scrolling, the cursor at the start of
  // its last row (where the log left an empty line).
  std::string Release() const;

 private:
  struct Cell {
    uint32_t fg = kDefault, bg = kDefault;
    uint32_t glyph = ' ';  // the character's UTF-8 bytes, first in the lowest byte
    bool operator==(const Cell&) const = default;
  };
  static constexpr uint32_t kDefault = 0xFF000000;

  void parse(const std::string& panels, const std::string& status);
  void write(std::string& out, int row, int from, int to);

  int cols_ = 0, rows_ = 0;
  std::vector<Cell> now_, was_;             // rows_ x cols_, row by row
  uint32_t fg_ = kDefault, bg_ = kDefault;  // the colours in force while writing
};

}  // namespace sim
