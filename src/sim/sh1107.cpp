// Sino Wealth SH1107: 128 x 128 monochrome OLED controller.
//
// Modelled from the data sheet's command table. Display memory of 128
// columns (segments) and 128 rows (commons) in 16 pages of 8 rows: a data
// byte is one column of a page, bit 0 its top row. The column address is set
// by two nibble commands (00-0F lower, 10-17 higher: 0 to 127), the page by
// B0-BF. Two addressing modes, single-byte commands: page addressing (20,
// the power-on mode), where the column counter steps after every data byte
// and stops at the last column (127), and vertical addressing (21), where
// the page steps after every data byte and, after page 15, returns to page 0
// with the column one on (stopping at 127 too).
//
// Its double-byte commands (81 contrast, A8 multiplex ratio 1 to 128, AD
// DC-DC, D3 display offset 0 to 127, D5 clock, D9 pre-charge, DB VCOM
// deselect level, DC display start line 0 to 127) take the next byte as their
// parameter, whatever it is. A0/A1 segment re-map, C0-C7/C8-CF COM scan
// direction, A4/A5 entire display on, A6/A7 inverse, AE/AF display off and
// on, E0/EE read-modify-write, E3 NOP. Every other byte (the SSD1306's 8D,
// 22, DA, the SH1106's start line 40-7F...) is no command of the SH1107 and
// is passed over; its parameters are read as the commands they are.
//
// Power: the DC-DC converter for the panel supply is enabled at reset (AD
// second byte bit 0, power-on 81); the glass lights on display on (AF); with
// the converter off (AD 80, AD 8A) it stays dark (the modules have no
// external panel supply).
//
// The modules: 128 x 128 (1.5") on every segment and common; 64 x 128 (1.3",
// 64 columns by 128 rows) on the middle segments, memory columns 32 to 95.
// Both are wired, like the rest of the family, upright with segment re-map
// (A1) and COM scan re-map (C8) at multiplex ratio 128 with offset and start
// line 0: memory column x + first column, row y on glass pixel (x, y).
//
// Choices where the model simplifies: display memory is zero at power-on and
// survives resets; entire display on lights every scanned row, inverse or not.
#include <algorithm>

#include "sim/models.h"
#include "sim/paged.h"

namespace sim {
namespace {

constexpr int kColumns = 128;
constexpr int kRows = 128;
constexpr int kPages = kRows / 8;

constexpr std::array<uint8_t, 256> kParams = [] {
  std::array<uint8_t, 256> n{};
  for (uint8_t c : {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDB, 0xDC}) n[c] = 1;
  return n;
}();

struct Registers {
  bool Vertical = false;
  int Column = 0, Page = 0;
  int SavedColumn = 0;  // read-modify-write
  bool SegRemap = false;
  bool Inverse = false;
  bool AllOn = false;
  bool On = false;
  bool DCDC = true;
  uint8_t Contrast = 0x80;
  ComScan Scan{.Rows = kRows, .Mux = kRows, .Alternative = false};
};

class SH1107 final : public PagedController {
 public:
  // Narrower glass is on the middle segments (64 wide: columns 32 to 95).
  SH1107(int width, int height) : PagedController(kColumns, (kColumns - width) / 2, width, height, kParams, kRows) {}

  std::string Type() const override { return "sh1107"; }

  Picture Glass() const override {
    return glass(reg_.Scan, reg_.SegRemap, reg_.On && reg_.DCDC, reg_.Inverse, reg_.AllOn);
  }

 private:
  void powerOn() override { reg_ = Registers{}; }

  void writeData(std::span<const uint8_t> bytes) override {
    Registers& r = reg_;
    for (uint8_t b : bytes) {
      memory_.At(r.Page, r.Column) = b;
      if (!r.Vertical) {
        if (r.Column < kColumns - 1) ++r.Column;
      } else if (r.Page < kPages - 1) {
        ++r.Page;
      } else {
        r.Page = 0;
        if (r.Column < kColumns - 1) ++r.Column;
      }
    }
  }

  void execute(uint8_t c, const uint8_t* a) override {
    Registers& r = reg_;
    if (c <= 0x0F) {
      r.Column = (r.Column & 0x70) | c;
    } else if (c <= 0x17) {
      r.Column = ((c & 0x07) << 4) | (r.Column & 0x0F);
    } else if (c >= 0xB0 && c <= 0xBF) {
      r.Page = c & 0x0F;
    } else if (c >= 0xC0 && c <= 0xCF) {
      r.Scan.Remap = (c & 0x08) != 0;
    } else {
      switch (c) {
        case 0x20: r.Vertical = false; break;
        case 0x21: r.Vertical = true; break;
        case 0x81: r.Contrast = a[0]; break;
        case 0xA0: r.SegRemap = false; break;
        case 0xA1: r.SegRemap = true; break;
        case 0xA4: r.AllOn = false; break;
        case 0xA5: r.AllOn = true; break;
        case 0xA6: r.Inverse = false; break;
        case 0xA7: r.Inverse = true; break;
        case 0xA8: r.Scan.Mux = (a[0] & 0x7F) + 1; break;
        case 0xAD: r.DCDC = (a[0] & 0x01) != 0; break;
        case 0xAE: r.On = false; break;
        case 0xAF: r.On = true; break;
        case 0xD3: r.Scan.Offset = a[0] & 0x7F; break;
        case 0xDC: r.Scan.StartLine = a[0] & 0x7F; break;
        case 0xE0: r.SavedColumn = r.Column; break;
        case 0xEE: r.Column = r.SavedColumn; break;
        default: break;  // clock, pre-charge, VCOM, NOP (E3), unknown bytes
      }
    }
  }

  Registers reg_;
};

}  // namespace

ControllerPtr NewSH1107(int width, int height) {
  return std::make_shared<SH1107>(std::clamp(width, 1, kColumns), std::clamp(height, 1, kRows));
}

}  // namespace sim
