// Solomon Systech SSD1322: 480 x 128 OLED controller with 16 grey levels, on
// its serial interface with a data/command line.
//
// Modelled from the data sheet's command table and its memory map:
// - Display memory of 128 rows of 120 column addresses; each column address
//   holds four horizontally adjacent pixels, 4 bits (grey level 0 dark to 15
//   brightest) each, in two data bytes. With nibble re-map on (A0 bit 2, the
//   set-up every module's vendor publishes) the pixels are in the order the
//   bytes are sent, high nibble first: first byte 7-4, 3-0, second byte 7-4,
//   3-0. With it off (the power-on value) the order is reversed: second byte
//   3-0, 7-4, first byte 3-0, 7-4.
// - Commands are bytes with D/C low; their parameters are the data bytes
//   that follow (D/C high), so a command byte always ends the previous one:
//   commands the model does not act on (clock B3, phase length B1,
//   pre-charge BB/B6, VCOMH BE, contrast C1, master current C7, grey table
//   B8/B9/00, VSL B4, enhancement D1, function selection AB, GPIO B5) have
//   their parameters passed over.
// - 15 (start and end column address, 0-119) and 75 (start and end row,
//   0-127) set the window and move the pointers to its start; after 5C the
//   data bytes fill it: two bytes a column address, columns first then rows,
//   or rows first with vertical address increment (A0 bit 0), wrapping to the
//   window's start after its last address.
// - A0 re-map, two parameters: bit 0 vertical address increment, bit 1
//   column address re-map (the whole segment order reversed: column address
//   119's last pixel on SEG0), bit 2 nibble re-map, bit 4 COM scan from
//   COM[N-1] to COM0; bit 5 (odd/even COM split) and the second parameter's
//   dual COM line mode are taken and change nothing shown. A1 start line, A2
//   display offset, CA multiplex ratio (16 to 128); A4 every pixel dark, A5
//   every pixel at level 15, A6 normal, A7 inverse (15 - level); A8 and A9
//   partial display on (start and end row) and off; AE/AF display off and
//   on. FD 16 locks the interface against every command but FD, FD 12
//   unlocks it.
//
// The modules (3.12", 256 x 64): the glass on the middle 256 segments (112 to
// 367: column addresses 1C to 5B), its rows wired so that the vendors'
// set-up (A0 14 11, multiplex 64, start line and offset 0) shows memory row y
// on glass row y. Other glass sizes are wired the same way: the middle
// segments, rows from the top. The panel supply is the module's: display on
// (AF) lights the glass.
//
// Rendering: level v shows as grey (17 v, 17 v, 17 v); contrast, current and
// the grey table are not applied. Display memory is zero at power-on and
// survives resets. The controller has no I2C interface.
#include <algorithm>
#include <array>
#include <vector>

#include "sim/commands.h"
#include "sim/models.h"

namespace sim {
namespace {

constexpr int kColumns = 120;  // column addresses of four pixels
constexpr int kSegments = 4 * kColumns;
constexpr int kRows = 128;

enum class Mode { Off, On, Normal, Inverse };  // A4-A7

struct Registers {
  int ColStart = 0, ColEnd = kColumns - 1, RowStart = 0, RowEnd = kRows - 1;
  int Col = 0, Row = 0, Byte = 0;
  uint8_t Remap = 0x00;
  int StartLine = 0, Offset = 0, Mux = kRows;
  Mode Display = Mode::Normal;
  bool Partial = false;
  int PartialStart = 0, PartialEnd = kRows - 1;
  bool On = false;
  bool Locked = false;
};

class SSD1322 final : public Controller {
 public:
  SSD1322(int width, int height)
      : width_(width), height_(height), firstSeg_((kSegments - width) / 2), ram_(size_t(kRows) * kColumns * 2, 0) {}

  std::string Type() const override { return "ssd1322"; }

  void Write(std::span<const uint8_t> bytes, bool data) override {
    if (inReset_) return;
    for (uint8_t b : bytes) data ? takeData(b) : command(b);
  }

  bool I2CWrite(std::span<const uint8_t>) override { return false; }

  void SetReset(bool high) override {
    if (!high) {
      reg_ = Registers{};
      cmd_ = 0;
      nparam_ = 0;
    }
    inReset_ = !high;
  }

  Picture Glass() const override {
    Picture pic(width_, height_);
    if (!reg_.On) return pic;
    const bool colRemap = reg_.Remap & 0x02, nibbleRemap = reg_.Remap & 0x04, comRemap = reg_.Remap & 0x10;
    for (int y = 0; y < height_; ++y) {
      // Glass row y is on COM output (H - 1 - y): upright under COM re-map
      // with the multiplex ratio the glass's height.
      const int l = height_ - 1 - y;
      const int l0 = comRemap ? ((reg_.Mux - 1 - l) % kRows + kRows) % kRows : l;
      const int r = (l0 + reg_.Offset) % kRows;
      if (r >= reg_.Mux) continue;
      if (reg_.Partial && (r < reg_.PartialStart || r > reg_.PartialEnd)) continue;
      const uint8_t* row = ram_.data() + size_t((r + reg_.StartLine) % kRows) * kColumns * 2;
      for (int x = 0; x < width_; ++x) {
        const int s = colRemap ? kSegments - 1 - (firstSeg_ + x) : firstSeg_ + x;
        const uint8_t* word = row + size_t(s / 4) * 2;
        int v = nibble(word, s % 4, nibbleRemap);
        switch (reg_.Display) {
          case Mode::Normal: break;
          case Mode::Off: v = 0; break;
          case Mode::On: v = 15; break;
          case Mode::Inverse: v = 15 - v; break;
        }
        const uint8_t g = uint8_t(17 * v);
        pic.Put(x, y, {g, g, g});
      }
    }
    return pic;
  }

 private:
  // Pixel p (0-3, left to right) of a column address's two bytes.
  static int nibble(const uint8_t* word, int p, bool remap) {
    if (!remap) p = 3 - p;
    const uint8_t b = word[p / 2];
    return p % 2 == 0 ? b >> 4 : b & 0x0F;
  }

  void command(uint8_t c) {
    cmd_ = c;
    nparam_ = 0;
    writing_ = false;
    if (reg_.Locked && c != 0xFD) {
      cmd_ = 0;  // ignored with its parameters
      return;
    }
    Registers& r = reg_;
    switch (c) {
      case 0x5C: writing_ = true; break;
      case 0xA4: r.Display = Mode::Off; break;
      case 0xA5: r.Display = Mode::On; break;
      case 0xA6: r.Display = Mode::Normal; break;
      case 0xA7: r.Display = Mode::Inverse; break;
      case 0xA9: r.Partial = false; break;
      case 0xAE: r.On = false; break;
      case 0xAF: r.On = true; break;
      default: break;
    }
  }

  void takeData(uint8_t b) {
    if (writing_) {
      store(b);
      return;
    }
    if (nparam_ < int(param_.size())) param_[size_t(nparam_)] = b;
    ++nparam_;
    Registers& r = reg_;
    const uint8_t* a = param_.data();
    switch (cmd_) {
      case 0x15:
        if (nparam_ == 2) {
          r.ColStart = std::min(a[0] & 0x7F, kColumns - 1);
          r.ColEnd = std::min(a[1] & 0x7F, kColumns - 1);
          r.Col = r.ColStart;
          r.Byte = 0;
        }
        break;
      case 0x75:
        if (nparam_ == 2) {
          r.RowStart = a[0] & 0x7F;
          r.RowEnd = a[1] & 0x7F;
          r.Row = r.RowStart;
          r.Byte = 0;
        }
        break;
      case 0xA0:
        if (nparam_ == 1) r.Remap = b;
        break;
      case 0xA1:
        if (nparam_ == 1) r.StartLine = b & 0x7F;
        break;
      case 0xA2:
        if (nparam_ == 1) r.Offset = b & 0x7F;
        break;
      case 0xA8:
        if (nparam_ == 2) {
          r.PartialStart = a[0] & 0x7F;
          r.PartialEnd = a[1] & 0x7F;
          r.Partial = true;
        }
        break;
      case 0xCA:
        if (nparam_ == 1 && (b & 0x7F) >= 15) r.Mux = (b & 0x7F) + 1;  // 0 to 14 are invalid
        break;
      case 0xFD:
        if (nparam_ == 1) r.Locked = (b & 0x04) != 0;
        break;
      default: break;
    }
  }

  void store(uint8_t b) {
    Registers& r = reg_;
    ram_[(size_t(r.Row) * kColumns + size_t(r.Col)) * 2 + size_t(r.Byte)] = b;
    if (++r.Byte < 2) return;
    r.Byte = 0;
    StepWindow(r.Col, r.Row, r.ColStart, r.ColEnd, r.RowStart, r.RowEnd, kColumns, kRows,
               (r.Remap & 0x01) != 0);  // vertical address increment
  }

  const int width_, height_, firstSeg_;
  std::vector<uint8_t> ram_;  // 128 rows of 120 column addresses, two bytes each
  Registers reg_;
  bool inReset_ = false;
  uint8_t cmd_ = 0;
  int nparam_ = 0;
  std::array<uint8_t, 4> param_{};
  bool writing_ = false;
};

}  // namespace

ControllerPtr NewSSD1322(int width, int height) {
  return std::make_shared<SSD1322>(std::clamp(width, 1, kSegments), std::clamp(height, 1, kRows));
}

}  // namespace sim
