// Solomon Systech SSD1326: 256 x 32 OLED controller with 16 grey levels.
//
// Modelled as the Solomon grey-scale controllers of its generation document
// their memory and command set:
// - Display memory of 32 rows of 128 bytes; each byte holds two horizontally
//   adjacent pixels, one 4-bit grey level (0 dark to 15 brightest) per nibble:
//   the low nibble is the left pixel, the high nibble the right one (swapped
//   by the nibble remap). The column address counts bytes (0 to 127), the row
//   address rows (0 to 31).
// - 15 (column start and end) and 75 (row start and end) set the window and
//   move the address pointers to its start; data bytes fill it row by row
//   (columns first) or, with vertical address increment, column by column,
//   wrapping to the window's start after its last byte.
// - Parameters follow their command as command bytes (D/C# low).
// - A0 re-map: bit 0 column address remap (byte column c shows at 127 - c),
//   bit 1 nibble remap, bit 2 vertical address increment, bit 4 COM remap;
//   A1 start line, A2 display offset, A8 multiplex ratio; A4 normal, A5 all
//   pixels at level 15, A6 all dark, A7 inverse (15 - level); AE/AF display
//   off and on; FD 16 locks the interface against every command but FD, FD 12
//   unlocks it; 24 draws a filled rectangle of a byte pattern.
// - Everything else a set-up sends (contrast, current range 84-86, phase
//   length, clock, pre-charge and VCOMH levels, grey-scale table...) is taken
//   with its parameters and changes nothing shown.
//
// A host that sends one bit per pixel, eight pixels a byte, therefore lights
// two pixels per byte at the grey levels of its nibbles: a row of 32 such
// bytes fills the left quarter of a memory row, the way the controller would
// show it.
//
// Rendering: level v shows as grey (17 v, 17 v, 17 v); contrast and the grey
// table are not applied. The glass shows memory columns and rows from the
// top-left. Display memory is zero at power-on and survives resets.
#include <algorithm>
#include <array>
#include <vector>

#include "sim/commands.h"
#include "sim/models.h"

namespace sim {
namespace {

constexpr int kByteCols = 128;
constexpr int kRows = 32;

constexpr std::array<uint8_t, 256> kParams = [] {
  std::array<uint8_t, 256> n{};
  for (uint8_t c :
       {0x23, 0x81, 0xA0, 0xA1, 0xA2, 0xA8, 0xAD, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xBB, 0xBC, 0xBE, 0xBF, 0xFD})
    n[c] = 1;
  n[0x15] = n[0x75] = 2;
  n[0x26] = 4;  // horizontal scroll set-up
  n[0x24] = 5;  // draw rectangle
  n[0x25] = 6;  // copy
  n[0xB8] = 8;  // grey-scale table
  return n;
}();

enum class Mode { Normal, AllOn, AllOff, Inverse };

struct Registers {
  int ColStart = 0, ColEnd = kByteCols - 1, RowStart = 0, RowEnd = kRows - 1;
  int Col = 0, Row = 0;
  uint8_t Remap = 0;
  int StartLine = 0, Offset = 0, Mux = kRows;
  Mode Display = Mode::Normal;
  bool On = false;
  bool Locked = false;
};

class SSD1326 final : public OledController {
 public:
  SSD1326(int width, int height)
      : OledController(kParams), width_(width), height_(height), ram_(size_t(kByteCols) * kRows, 0) {}

  std::string Type() const override { return "ssd1326"; }

  Picture Glass() const override {
    Picture pic(width_, height_);
    if (!reg_.On) return pic;
    const bool colRemap = reg_.Remap & 0x01, nibbleRemap = reg_.Remap & 0x02, comRemap = reg_.Remap & 0x10;
    for (int y = 0; y < height_; ++y) {
      const int l0 = comRemap ? ((reg_.Mux - 1 - y) % kRows + kRows) % kRows : y;
      const int r = (l0 + reg_.Offset) % kRows;
      if (r >= reg_.Mux) continue;
      const uint8_t* row = ram_.data() + size_t((r + reg_.StartLine) % kRows) * kByteCols;
      for (int x = 0; x < width_; ++x) {
        const int c = colRemap ? kByteCols - 1 - x / 2 : x / 2;
        const bool high = (x % 2 == 1) != nibbleRemap;
        int v = high ? row[c] >> 4 : row[c] & 0x0F;
        switch (reg_.Display) {
          case Mode::Normal: break;
          case Mode::AllOn: v = 15; break;
          case Mode::AllOff: v = 0; break;
          case Mode::Inverse: v = 15 - v; break;
        }
        const uint8_t g = uint8_t(v * 17);
        pic.Put(x, y, {g, g, g});
      }
    }
    return pic;
  }

 private:
  void powerOn() override { reg_ = Registers{}; }

  void writeData(std::span<const uint8_t> bytes) override {
    if (!reg_.Locked)
      for (uint8_t b : bytes) put(b);
  }

  void put(uint8_t b) {
    Registers& r = reg_;
    ram_[size_t(r.Row) * kByteCols + size_t(r.Col)] = b;
    StepWindow(r.Col, r.Row, r.ColStart, r.ColEnd, r.RowStart, r.RowEnd, kByteCols, kRows,
               (r.Remap & 0x04) != 0);  // vertical address increment
  }

  void execute(uint8_t c, const uint8_t* a) override {
    Registers& r = reg_;
    if (c == 0xFD) {
      r.Locked = (a[0] & 0x04) != 0;
      return;
    }
    if (r.Locked) return;
    switch (c) {
      case 0x15:
        r.ColStart = a[0] & 0x7F;
        r.ColEnd = a[1] & 0x7F;
        r.Col = r.ColStart;
        break;
      case 0x75:
        r.RowStart = a[0] & 0x1F;
        r.RowEnd = a[1] & 0x1F;
        r.Row = r.RowStart;
        break;
      case 0x24: {  // column start, row start, column end, row end, pattern
        const int c0 = a[0] & 0x7F, r0 = a[1] & 0x1F, c1 = a[2] & 0x7F, r1 = a[3] & 0x1F;
        for (int row = r0; row <= r1; ++row)
          for (int col = c0; col <= c1; ++col) ram_[size_t(row) * kByteCols + size_t(col)] = a[4];
        break;
      }
      case 0xA0: r.Remap = a[0]; break;
      case 0xA1: r.StartLine = a[0] % kRows; break;
      case 0xA2: r.Offset = a[0] % kRows; break;
      case 0xA4: r.Display = Mode::Normal; break;
      case 0xA5: r.Display = Mode::AllOn; break;
      case 0xA6: r.Display = Mode::AllOff; break;
      case 0xA7: r.Display = Mode::Inverse; break;
      case 0xA8: r.Mux = std::min((a[0] & 0x7F) + 1, kRows); break;
      case 0xAE: r.On = false; break;
      case 0xAF: r.On = true; break;
      default: break;
    }
  }

  const int width_, height_;
  std::vector<uint8_t> ram_;  // 32 rows of 128 bytes
  Registers reg_;
};

}  // namespace

ControllerPtr NewSSD1326(int width, int height) {
  return std::make_shared<SSD1326>(std::clamp(width, 1, 2 * kByteCols), std::clamp(height, 1, kRows));
}

}  // namespace sim
