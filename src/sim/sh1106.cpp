// Sino Wealth SH1106: 132 x 64 monochrome OLED controller, and its larger
// sibling the SH1107 (below), rows of one variant table.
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
// Sino Wealth SH1107: 128 x 128 monochrome OLED controller.
//
// Modelled from the data sheet's command table. Display memory of 128
// column addresses and 16 pages of 8 bits: a data byte is one column of a
// page, bit 0 its first bit. Unlike the SH1106's, the memory lies across
// the outputs: a column address holds the 128 bits of one common line, and
// the page bits run along the segments (bit 8 p + i on SEG 8 p + i, or
// SEG 127 - (8 p + i) under segment re-map A1). The multiplex ratio,
// display offset, start line and COM scan direction thus choose which
// column addresses the common lines show. The column address is set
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
// The modules, glass pixel (x, y) showing column address x, page bit y:
// - 128 x 128 (1.5") on every segment and common, wired upright with segment
//   re-map (A1) and COM scan re-map (C8) at multiplex ratio 128 with offset
//   and start line 0 (glass column x on COM127 - x, row y on SEG127 - y).
// - 64 x 128 (1.3", 64 columns by 128 rows) on the middle commons COM32 to
//   COM95 and every segment, wired upright at multiplex ratio 64 with the
//   display offset 60 (the line it scans first is then on COM32), start
//   line 0, normal segment order (A0) and COM scan (C0): glass column x on
//   COM(32 + x), row y on SEG y; the column addresses 0 to 63 are shown.
//   Sold as 128 x 64 too, the same glass on its side: the 128 x 64 glass's
//   pixel (x, y) is the 64 x 128 glass's (63 - y, x).
//
// Choices where the models simplify: display memory is zero at power-on and
// survives resets; entire display on lights every scanned row, inverse or not.
#include <algorithm>

#include "sim/models.h"
#include "sim/paged.h"

namespace sim {
namespace {

// What sets a controller of the family apart.
struct Variant {
  const char* Type;
  int Columns, Rows;  // display memory
  const std::array<uint8_t, 256>& Params;
  bool SH1107;  // start line DC, 16 pages, addressing modes 20/21, no pad configuration (DA)
};

constexpr std::array<uint8_t, 256> kParamsSH1106 = [] {
  std::array<uint8_t, 256> n{};
  for (uint8_t c : {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB}) n[c] = 1;
  return n;
}();

constexpr std::array<uint8_t, 256> kParamsSH1107 = [] {
  std::array<uint8_t, 256> n{};
  for (uint8_t c : {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDB, 0xDC}) n[c] = 1;
  return n;
}();

constexpr Variant kSH1106{"sh1106", 132, 64, kParamsSH1106, false};
constexpr Variant kSH1107{"sh1107", 128, 128, kParamsSH1107, true};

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
  ComScan Scan;
};

class SH110x final : public PagedController {
 public:
  // The SH1106's glass starts at memory column 2 whatever its width, as the
  // 128-wide modules' does (columns 2 to 129); the SH1107's narrower glass is
  // on the middle columns (64 wide: 32 to 95).
  SH110x(const Variant& v, int width, int height)
      : PagedController(v.Columns, v.SH1107 ? (v.Columns - width) / 2 : 2, width, height, v.Params, v.Rows),
        variant_(v) {
    if (v.SH1107) wireSH1107(width, height);
    powerOn();
  }

  std::string Type() const override { return variant_.Type; }

  Picture Glass() const override {
    if (variant_.SH1107) return sh1107Glass();
    return glass(reg_.Scan, reg_.SegRemap, reg_.On && reg_.DCDC, reg_.Inverse, reg_.AllOn, GlassLevel(reg_.Contrast));
  }

  // The SH1107's glass: columns on common lines, rows on segments (above).
  void wireSH1107(int width, int height) {
    sideways_ = width > height;
    const int w = sideways_ ? height : width, h = sideways_ ? width : height;
    const bool middle = w < 128;
    comOfColumn_.resize(size_t(w));
    segOfRow_.resize(size_t(h));
    for (int x = 0; x < w; ++x) comOfColumn_[size_t(x)] = middle ? 32 + x : 127 - x;
    for (int y = 0; y < h; ++y) segOfRow_[size_t(y)] = middle ? y : 127 - y;
  }

  Picture sh1107Glass() const {
    const int w = int(comOfColumn_.size()), h = int(segOfRow_.size());
    Picture upright(w, h);
    const Registers& r = reg_;
    if (r.On && r.DCDC) {
      const uint8_t level = GlassLevel(r.Contrast);
      for (int x = 0; x < w; ++x) {
        const int column = r.Scan.MemoryRowOf(comOfColumn_[size_t(x)]);
        if (column < 0) continue;  // a common line not scanned
        for (int y = 0; y < h; ++y) {
          const int seg = segOfRow_[size_t(y)];
          const int bit = r.SegRemap ? 127 - seg : seg;
          if (r.AllOn || (memory_.Lit(bit, column) != r.Inverse)) upright.Put(x, y, {level, level, level});
        }
      }
    }
    if (!sideways_) return upright;
    Picture turned(h, w);
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < h; ++x) turned.Put(x, y, upright.At(w - 1 - y, x));
    return turned;
  }

 private:
  void powerOn() override {
    reg_ = Registers{};
    reg_.Scan.Rows = reg_.Scan.Mux = variant_.Rows;
    reg_.Scan.Alternative = !variant_.SH1107;
  }

  void writeData(std::span<const uint8_t> bytes) override {
    Registers& r = reg_;
    const int last = variant_.Columns - 1, lastPage = variant_.Rows / 8 - 1;
    for (uint8_t b : bytes) {
      if (r.Column <= last) memory_.At(r.Page, r.Column) = b;  // the nibbles reach past the memory
      if (!r.Vertical) {
        if (r.Column < last) ++r.Column;
      } else if (r.Page < lastPage) {
        ++r.Page;
      } else {
        r.Page = 0;
        if (r.Column < last) ++r.Column;
      }
    }
  }

  void execute(uint8_t c, const uint8_t* a) override {
    Registers& r = reg_;
    const bool sh1107 = variant_.SH1107;
    const int rowMask = variant_.Rows - 1;
    if (c <= 0x0F) {
      r.Column = (r.Column & 0xF0) | c;
    } else if (c <= (sh1107 ? 0x17 : 0x1F)) {
      r.Column = ((c & 0x0F) << 4) | (r.Column & 0x0F);
    } else if (!sh1107 && c >= 0x40 && c <= 0x7F) {
      r.Scan.StartLine = c & 0x3F;
    } else if (c >= 0xB0 && c <= (sh1107 ? 0xBF : 0xB7)) {
      r.Page = c & 0x0F;
    } else if (c >= 0xC0 && c <= 0xCF) {
      r.Scan.Remap = (c & 0x08) != 0;
    } else {
      switch (c) {
        case 0x20:
        case 0x21:
          if (sh1107) r.Vertical = c == 0x21;
          break;
        case 0x81: r.Contrast = a[0]; break;
        case 0xA0: r.SegRemap = false; break;
        case 0xA1: r.SegRemap = true; break;
        case 0xA4: r.AllOn = false; break;
        case 0xA5: r.AllOn = true; break;
        case 0xA6: r.Inverse = false; break;
        case 0xA7: r.Inverse = true; break;
        case 0xA8: r.Scan.Mux = (a[0] & rowMask) + 1; break;
        case 0xAD: r.DCDC = (a[0] & 0x01) != 0; break;
        case 0xAE: r.On = false; break;
        case 0xAF: r.On = true; break;
        case 0xD3: r.Scan.Offset = a[0] & rowMask; break;
        case 0xDA:
          if (!sh1107) r.Scan.Alternative = (a[0] & 0x10) != 0;
          break;
        case 0xDC:
          if (sh1107) r.Scan.StartLine = a[0] & rowMask;
          break;
        case 0xE0: r.SavedColumn = r.Column; break;
        case 0xEE: r.Column = r.SavedColumn; break;
        default: break;  // pump voltage (30-33), clock, pre-charge, VCOM, NOP (E3), unknown bytes
      }
    }
  }

  const Variant& variant_;
  Registers reg_;
  // The SH1107's module: the common line of each upright glass column, the
  // segment of each row, and whether the glass is drawn on its side.
  std::vector<int> comOfColumn_, segOfRow_;
  bool sideways_ = false;
};

ControllerPtr New(const Variant& v, int width, int height) {
  return std::make_shared<SH110x>(v, std::clamp(width, 1, v.Columns == 132 ? 128 : v.Columns),
                                  std::clamp(height, 1, v.Rows));
}

}  // namespace

ControllerPtr NewSH1106(int width, int height) { return New(kSH1106, width, height); }
ControllerPtr NewSH1107(int width, int height) { return New(kSH1107, width, height); }

}  // namespace sim
