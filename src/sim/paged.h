// What the SSD1306 and SH1106 models share: paged display memory, the way the
// controllers drive their common (row) outputs and how a module's glass is
// wired to them, and the parsing of commands with parameters. Internal to the
// models.
//
// The chain from a glass row to a display-memory row, as the data sheets
// describe it:
//
//   glass row  --(module wiring)-->  COM pad
//   COM pad    --(COM pins hardware configuration DA)-->  COM output L
//   COM output --(scan direction C0/C8, multiplex ratio N)-->  L0
//   L0         --(display offset D)-->  row r = (L0 + D) mod R, scanned if r < N
//   row r      --(display start line S)-->  memory row (r + S) mod R
//
// R is the number of COM outputs and memory rows: 64, or 128 on the SH1107.
//
// COM pads: the controller has COM0-COM31 on one side of the die and
// COM32-COM63 on the other. Sequential configuration drives COM output L on
// pad L; the alternative one interleaves the two sides (even outputs on pads
// 0-31, odd outputs on pads 32-63), for glass whose rows alternate between the
// sides. The left/right remap swaps the two sides.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/commands.h"
#include "sim/controller.h"

namespace sim {

struct ComScan {
  int Rows = 64;            // COM outputs R
  int Mux = 64;             // multiplex ratio N, 16 to R
  int Offset = 0;           // display offset D, 0 to R - 1
  int StartLine = 0;        // display start line S, 0 to R - 1
  bool Remap = false;       // C8: scan from COM[N-1] to COM0
  bool Alternative = true;  // DA bit 4
  bool LeftRight = false;   // DA bit 5

  // The pad that COM output `l` (0 to R - 1) drives.
  int PadOf(int l) const {
    const int half = Rows / 2;
    int p = Alternative ? ((l % 2 == 0) ? l / 2 : half + l / 2) : l;
    if (LeftRight) p = (p + half) % Rows;
    return p;
  }

  // The memory row shown on pad `pad`, or -1 when the pad is not scanned.
  int MemoryRowOf(int pad) const {
    const int half = Rows / 2;
    const int p = LeftRight ? (pad + half) % Rows : pad;
    const int l = Alternative ? (p < half ? 2 * p : 2 * (p - half) + 1) : p;
    const int l0 = Remap ? ((Mux - 1 - l) % Rows + Rows) % Rows : l;
    const int r = (l0 + Offset) % Rows;
    if (r >= Mux) return -1;
    return (r + StartLine) % Rows;
  }
};

// The pads a module's glass rows are wired to. Modules are wired so that the
// set-up every vendor publishes for them shows memory row y on glass row y:
// multiplex ratio = glass height (16 at least, the controllers' lowest),
// offset 0, start line 0, COM scan remapped (C8), and sequential pads for
// glass more than twice as wide as it is tall, alternative pads otherwise.
// The modules sold: 128 x 64, 64 x 48, 72 x 40 and 64 x 32 on alternative
// pads (DA 12), 128 x 32 and 96 x 16 on sequential ones (DA 02). A controller
// of 128 COM outputs (no pad configuration) has its glass on sequential pads.
inline std::vector<int> GlassRowPads(int width, int height, int rows = 64) {
  ComScan scan;
  scan.Rows = rows;
  scan.Mux = std::max(height, 16);
  scan.Remap = true;
  scan.Alternative = rows == 64 && width <= 2 * height;
  std::vector<int> pads(size_t(height), 0);
  for (int y = 0; y < height; ++y) pads[size_t(y)] = scan.PadOf(((scan.Mux - 1 - y) % rows + rows) % rows);
  return pads;
}

// Display memory of rows / 8 pages of `width` columns, one byte per column
// and page, bit 0 the top row of the page.
struct PagedMemory {
  int Width;
  std::vector<uint8_t> Bytes;

  explicit PagedMemory(int width, int rows = 64) : Width(width), Bytes(size_t(width) * size_t(rows / 8), 0) {}
  uint8_t& At(int page, int column) { return Bytes[size_t(page) * size_t(Width) + size_t(column)]; }
  bool Lit(int row, int column) const {
    return ((Bytes[size_t(row / 8) * size_t(Width) + size_t(column)] >> (row % 8)) & 1) != 0;
  }
};

// Renders a monochrome glass: glass column x shows memory column
// `columns[x]`, glass row y the memory row that pad `pads[y]` scans (dark when
// it is not scanned). `inverse` swaps lit and dark memory bits, `allOn` lights
// every scanned row whatever the memory holds, `lit` false leaves the glass
// dark (display off or no panel supply). Lit pixels are grey `level`.
inline Picture RenderPaged(const PagedMemory& mem, const ComScan& scan, const std::vector<int>& pads,
                           const std::vector<int>& columns, bool lit, bool inverse, bool allOn, uint8_t level = 255) {
  const int w = int(columns.size());
  const int h = int(pads.size());
  Picture pic(w, h);
  if (!lit) return pic;
  for (int y = 0; y < h; ++y) {
    const int row = scan.MemoryRowOf(pads[size_t(y)]);
    if (row < 0) continue;
    uint8_t* out = pic.RGB.data() + size_t(y) * size_t(w) * 3;
    for (int x = 0; x < w; ++x, out += 3) {
      const bool on = allOn || (mem.Lit(row, columns[size_t(x)]) != inverse);
      if (on) out[0] = out[1] = out[2] = level;
    }
  }
  return pic;
}

// How bright a lit pixel looks at a contrast setting. The eye sees little
// difference over most of the range, so the glass is drawn full white from
// 16 up, and darker grey below, down to 96 at contrast 0: a dimmed panel
// shows as a darker glass.
inline uint8_t GlassLevel(uint8_t contrast) { return contrast >= 16 ? 255 : uint8_t(96 + contrast * 10); }

// A paged monochrome OLED controller on a glass.
class PagedController : public OledController {
 public:
  // `params` gives the parameter count of every command byte; the glass
  // shows memory columns `firstColumn` to `firstColumn` + width - 1 with
  // segment remap on (A1), the set-up the modules' vendors publish: memory
  // column c then drives segment (memoryWidth - 1 - c). `rows`: memory rows
  // and COM outputs.
  PagedController(int memoryWidth, int firstColumn, int width, int height, const std::array<uint8_t, 256>& params,
                  int rows = 64)
      : OledController(params),
        memory_(memoryWidth, rows),
        rowPads_(GlassRowPads(width, height, rows)),
        columnSegs_(size_t(width)) {
    for (int x = 0; x < width; ++x) columnSegs_[size_t(x)] = memoryWidth - 1 - (firstColumn + x);
  }

 protected:
  Picture glass(const ComScan& scan, bool segRemap, bool lit, bool inverse, bool allOn, uint8_t level = 255) const {
    std::vector<int> columns(columnSegs_.size());
    for (size_t x = 0; x < columns.size(); ++x)
      columns[x] = segRemap ? memory_.Width - 1 - columnSegs_[x] : columnSegs_[x];
    return RenderPaged(memory_, scan, rowPads_, columns, lit, inverse, allOn, level);
  }

  PagedMemory memory_;

 private:
  std::vector<int> rowPads_;     // glass row -> COM pad
  std::vector<int> columnSegs_;  // glass column -> segment
};

}  // namespace sim
