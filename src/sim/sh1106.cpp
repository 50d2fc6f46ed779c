// Sino Wealth SH1106: 132 x 64 monochrome OLED controller.
//
// Modelled from the data sheet's command table. The SH1106 knows page
// addressing only: a column address set by two nibble commands, a page
// address B0-B7, and a column counter that steps after every data byte and
// stops at the last column (131), as in the controllers it descends from. Its
// double-byte commands (81, A8, AD, D3, D5, D9, DA, DB) take the next byte as
// their parameter, whatever it is.
//
// The commands of the SSD1306 that the SH1106 does not have (20 addressing
// mode, 21/22 windows, 23 fade, 26/27/29/2A/2C/2D scroll set-up, 2E/2F
// scroll, 8D charge pump, A3 scroll area, D6 zoom) are single bytes it does
// not decode and passes over. Their parameter bytes are then read as the
// commands they are to the SH1106: 00-0F and 10-1F set column nibbles, 40-7F
// the start line, B0-B7 the page, and so on. An SSD1306 set-up sent to an
// SH1106 therefore never switches it to horizontal addressing or a window; it
// can move its column pointer and start line.
//
// Power: the SH1106's DC-DC converter for the panel supply is enabled at
// reset (AD 8B is the power-on value), so the glass lights on display on (AF)
// without any other command; AD 8A turns the converter off and leaves the
// glass dark (the modules have no external panel supply).
//
// Choices where the model simplifies: display memory is zero at power-on and
// survives resets; entire display on lights every scanned row, inverse or not.
#include <algorithm>

#include "sim/models.h"
#include "sim/paged.h"

namespace sim {
namespace {

constexpr int kColumns = 132;

constexpr std::array<uint8_t, 256> kParams = [] {
  std::array<uint8_t, 256> n{};
  for (uint8_t c : {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB}) n[c] = 1;
  return n;
}();

struct Registers {
  int Column = 0, Page = 0;
  int SavedColumn = 0;  // read-modify-write
  bool SegRemap = false;
  bool Inverse = false;
  bool AllOn = false;
  bool On = false;
  bool DCDC = true;
  uint8_t Contrast = 0x80;
  ComScan Scan;
};

class SH1106 final : public PagedController {
 public:
  // The glass starts at memory column 2 whatever its width, as the 128-wide
  // modules' does (columns 2 to 129).
  SH1106(int width, int height) : PagedController(kColumns, 2, width, height, kParams) {}

  std::string Type() const override { return "sh1106"; }

  Picture Glass() const override {
    return glass(reg_.Scan, reg_.SegRemap, reg_.On && reg_.DCDC, reg_.Inverse, reg_.AllOn);
  }

 private:
  void powerOn() override { reg_ = Registers{}; }

  void writeData(std::span<const uint8_t> bytes) override {
    for (uint8_t b : bytes) {
      if (reg_.Column < kColumns) memory_.At(reg_.Page, reg_.Column) = b;
      if (reg_.Column < kColumns - 1) ++reg_.Column;
    }
  }

  void execute(uint8_t c, const uint8_t* a) override {
    Registers& r = reg_;
    if (c <= 0x0F) {
      r.Column = (r.Column & 0xF0) | c;
    } else if (c <= 0x1F) {
      r.Column = ((c & 0x0F) << 4) | (r.Column & 0x0F);
    } else if (c >= 0x40 && c <= 0x7F) {
      r.Scan.StartLine = c & 0x3F;
    } else if (c >= 0xB0 && c <= 0xB7) {
      r.Page = c & 0x07;
    } else if (c >= 0xC0 && c <= 0xCF) {
      r.Scan.Remap = (c & 0x08) != 0;
    } else {
      switch (c) {
        case 0x81: r.Contrast = a[0]; break;
        case 0xA0: r.SegRemap = false; break;
        case 0xA1: r.SegRemap = true; break;
        case 0xA4: r.AllOn = false; break;
        case 0xA5: r.AllOn = true; break;
        case 0xA6: r.Inverse = false; break;
        case 0xA7: r.Inverse = true; break;
        case 0xA8: r.Scan.Mux = (a[0] & 0x3F) + 1; break;
        case 0xAD: r.DCDC = (a[0] & 0x01) != 0; break;
        case 0xAE: r.On = false; break;
        case 0xAF: r.On = true; break;
        case 0xD3: r.Scan.Offset = a[0] & 0x3F; break;
        case 0xDA: r.Scan.Alternative = (a[0] & 0x10) != 0; break;
        case 0xE0: r.SavedColumn = r.Column; break;
        case 0xEE: r.Column = r.SavedColumn; break;
        default: break;  // pump voltage (30-33), clock, pre-charge, VCOM, NOP (E3), unknown bytes
      }
    }
  }

  Registers reg_;
};

}  // namespace

ControllerPtr NewSH1106(int width, int height) {
  return std::make_shared<SH1106>(std::clamp(width, 1, 128), std::clamp(height, 1, 64));
}

}  // namespace sim
