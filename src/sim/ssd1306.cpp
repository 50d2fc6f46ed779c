// Solomon Systech SSD1306 and the controllers built on it: SSD1309 and
// SSD1315, 128 x 64 monochrome OLED controllers.
//
// Modelled from the data sheets' command tables (fundamental, scrolling,
// addressing, hardware configuration, timing and charge-pump commands) and
// their addressing rules, which the three share. On the serial and I2C
// interfaces the parameters of a command arrive as command bytes (D/C# low);
// data bytes (D/C# high) go to the display memory and leave a command that
// waits for parameters waiting. What differs is a row of the variant table:
// - SSD1306: internal charge pump (8D); the glass lights only with the pump
//   on (8D 14): the modules sold for single-board computers have no external
//   panel supply.
// - SSD1315: as the SSD1306, with the pump's voltage selectable (8D bits 7
//   and 0: 14 7.5 V, 94 8.5 V, 95 9 V; bit 2 switches it on) and an internal
//   current reference (AD), taken and showing nothing: the modules are
//   drop-in SSD1306 replacements with their reference resistor fitted.
// - SSD1309: no charge pump; its panels have an external supply (VCC), so the
//   glass lights on display on (AF) alone. 8D is no command of the SSD1309: it
//   is passed over as one byte and its parameter read as the command it is
//   (8D 14 sets the higher column nibble to 4). No fade (23), zoom (D6) or
//   current reference (AD) either; its scroll set-ups (26/27, 29/2A, 2C/2D)
//   take seven parameters, a start and an end column after the SSD1306's
//   five or six. FD 16 locks the interface against every command and data
//   byte but FD; FD 12 unlocks it (the power-on state).
//
// Choices where the data sheets are silent or the model simplifies:
// - Display memory is zero at power-on (the chip's is undefined); the reset
//   line restores the registers and leaves the memory alone.
// - Scrolling commands are taken with their parameters; an active scroll shows
//   the memory unscrolled (frozen at its start).
// - Entire display on (A5) lights every scanned row, inverse or not.
// - A command byte the controller does not know is taken as a one-byte no-op.
// - Page addressing: after column 127 the column pointer wraps to 0 and the
//   page stays.
// - The page addressing commands (B0-B7, the column nibbles 00-1F) set the
//   pointers in horizontal and vertical mode too, as the chips do (widely
//   used drivers rely on it); there the windows of 21/22 still decide where
//   the pointers wrap.
#include <algorithm>
#include <array>

#include "sim/models.h"
#include "sim/paged.h"

namespace sim {
namespace {

constexpr int kColumns = 128;

// Parameter count of every command byte.
constexpr std::array<uint8_t, 256> kParams = [] {
  std::array<uint8_t, 256> n{};
  n[0x20] = 1;            // memory addressing mode
  n[0x21] = 2;            // column address window
  n[0x22] = 2;            // page address window
  n[0x23] = 1;            // fade out and blinking
  n[0x26] = n[0x27] = 6;  // horizontal scroll set-up
  n[0x29] = n[0x2A] = 5;  // vertical and horizontal scroll set-up
  n[0x2C] = n[0x2D] = 6;  // content scroll set-up
  n[0x81] = 1;            // contrast
  n[0x8D] = 1;            // charge pump
  n[0xA3] = 2;            // vertical scroll area
  n[0xA8] = 1;            // multiplex ratio
  n[0xAD] = 1;            // internal current reference (later revisions)
  n[0xD3] = 1;            // display offset
  n[0xD5] = 1;            // clock divide ratio and oscillator frequency
  n[0xD6] = 1;            // zoom in
  n[0xD9] = 1;            // pre-charge period
  n[0xDA] = 1;            // COM pins hardware configuration
  n[0xDB] = 1;            // VCOMH deselect level
  return n;
}();

constexpr std::array<uint8_t, 256> kParamsSSD1309 = [] {
  std::array<uint8_t, 256> n = kParams;
  n[0x8D] = n[0x23] = n[0xD6] = n[0xAD] = 0;
  for (uint8_t c : {0x26, 0x27, 0x29, 0x2A, 0x2C, 0x2D}) n[c] = 7;
  n[0xFD] = 1;  // command lock
  return n;
}();

// What sets a controller of the family apart.
struct Variant {
  const char* Type;
  const std::array<uint8_t, 256>& Params;
  bool ChargePump;   // the glass needs the internal charge pump (8D, bit 2)
  bool CommandLock;  // FD 16 locks the interface, FD 12 unlocks it
};

constexpr Variant kSSD1306{"ssd1306", kParams, true, false};
constexpr Variant kSSD1315{"ssd1315", kParams, true, false};
constexpr Variant kSSD1309{"ssd1309", kParamsSSD1309, false, true};

enum class Mode { Horizontal = 0, Vertical = 1, Page = 2 };

struct Registers {
  Mode Addressing = Mode::Page;
  int Column = 0, Page = 0;  // address pointers
  int ColStart = 0, ColEnd = kColumns - 1;
  int PageStart = 0, PageEnd = 7;
  uint8_t Contrast = 0x7F;
  bool SegRemap = false;
  bool Inverse = false;
  bool AllOn = false;
  bool On = false;
  bool ChargePump = false;
  bool Scrolling = false;
  bool Locked = false;
  ComScan Scan;
};

class SSD1306 final : public PagedController {
 public:
  // Narrower glass is wired to the middle segments.
  SSD1306(const Variant& v, int width, int height)
      : PagedController(kColumns, (kColumns - width) / 2, width, height, v.Params), variant_(v) {}

  std::string Type() const override { return variant_.Type; }

  Picture Glass() const override {
    const bool supply = reg_.ChargePump || !variant_.ChargePump;
    return glass(reg_.Scan, reg_.SegRemap, reg_.On && supply, reg_.Inverse, reg_.AllOn, GlassLevel(reg_.Contrast));
  }

 private:
  void powerOn() override { reg_ = Registers{}; }

  void writeData(std::span<const uint8_t> bytes) override {
    Registers& r = reg_;
    if (r.Locked) return;
    for (uint8_t b : bytes) {
      memory_.At(r.Page, r.Column) = b;
      switch (r.Addressing) {
        case Mode::Page: r.Column = (r.Column + 1) % kColumns; break;
        case Mode::Horizontal:
        case Mode::Vertical:
          StepWindow(r.Column, r.Page, r.ColStart, r.ColEnd, r.PageStart, r.PageEnd, kColumns, 8,
                     r.Addressing == Mode::Vertical);
          break;
      }
    }
  }

  void execute(uint8_t c, const uint8_t* a) override {
    Registers& r = reg_;
    if (variant_.CommandLock) {
      if (c == 0xFD) {
        r.Locked = (a[0] & 0x04) != 0;
        return;
      }
      if (r.Locked) return;
    }
    // The page addressing commands move the pointers in every addressing
    // mode, as the chips do; the windows still bound the horizontal and
    // vertical modes' wrapping.
    if (c <= 0x0F) {  // lower column nibble
      r.Column = (r.Column & 0x70) | c;
      return;
    }
    if (c <= 0x1F) {  // higher column nibble
      r.Column = ((c & 0x07) << 4) | (r.Column & 0x0F);
      return;
    }
    if (c >= 0x40 && c <= 0x7F) {
      r.Scan.StartLine = c & 0x3F;
      return;
    }
    if (c >= 0xB0 && c <= 0xB7) {
      r.Page = c & 0x07;
      return;
    }
    switch (c) {
      case 0x20:
        if ((a[0] & 0x03) != 0x03) r.Addressing = Mode(a[0] & 0x03);
        break;
      case 0x21:
        r.ColStart = a[0] & 0x7F;
        r.ColEnd = a[1] & 0x7F;
        if (r.Addressing != Mode::Page) r.Column = r.ColStart;
        break;
      case 0x22:
        r.PageStart = a[0] & 0x07;
        r.PageEnd = a[1] & 0x07;
        if (r.Addressing != Mode::Page) r.Page = r.PageStart;
        break;
      case 0x2E: r.Scrolling = false; break;
      case 0x2F: r.Scrolling = true; break;
      case 0x81: r.Contrast = a[0]; break;
      case 0x8D:
        if (variant_.ChargePump) r.ChargePump = (a[0] & 0x04) != 0;
        break;
      case 0xA0: r.SegRemap = false; break;
      case 0xA1: r.SegRemap = true; break;
      case 0xA4: r.AllOn = false; break;
      case 0xA5: r.AllOn = true; break;
      case 0xA6: r.Inverse = false; break;
      case 0xA7: r.Inverse = true; break;
      case 0xA8:
        if ((a[0] & 0x3F) >= 15) r.Scan.Mux = (a[0] & 0x3F) + 1;  // 0 to 14 are invalid
        break;
      case 0xAE: r.On = false; break;
      case 0xAF: r.On = true; break;
      case 0xC0: r.Scan.Remap = false; break;
      case 0xC8: r.Scan.Remap = true; break;
      case 0xD3: r.Scan.Offset = a[0] & 0x3F; break;
      case 0xDA:
        r.Scan.Alternative = (a[0] & 0x10) != 0;
        r.Scan.LeftRight = (a[0] & 0x20) != 0;
        break;
      default: break;  // timing, levels, scroll set-up, NOP (E3), unknown bytes
    }
  }

  const Variant& variant_;
  Registers reg_;
};

ControllerPtr New(const Variant& v, int width, int height) {
  return std::make_shared<SSD1306>(v, std::clamp(width, 1, kColumns), std::clamp(height, 1, 64));
}

}  // namespace

ControllerPtr NewSSD1306(int width, int height) { return New(kSSD1306, width, height); }
ControllerPtr NewSSD1315(int width, int height) { return New(kSSD1315, width, height); }
ControllerPtr NewSSD1309(int width, int height) { return New(kSSD1309, width, height); }

}  // namespace sim
