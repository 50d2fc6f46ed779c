// Sitronix ST7789V: 240 x 320 colour TFT controller on its serial interface.
//
// Modelled from the data sheet's system command table. Commands are bytes
// with D/C low; their parameters, and the pixel data of a memory write, are
// the data bytes that follow (D/C high), so a command byte always ends the
// previous command: a command the model does not act on (porch, frame rate,
// gamma, power and the other analogue settings) simply has its parameters
// passed over.
//
// Frame memory is kept as the colour each pixel shows, 8 bits a channel,
// expanded from the interface format by bit replication (4-bit c: c << 4 | c;
// 5-bit: c << 3 | c >> 2; 6-bit: c << 2 | c >> 4).
//
// Choices where the data sheet is silent or the model simplifies:
// - Frame memory is black at power-on (the chip's is undefined) and survives
//   resets.
// - The RGB/BGR bit of MADCTL swaps red and blue between memory and glass, so
//   it acts on what is already in memory.
// - Vertical scrolling counts rows of the memory from its top; a definition
//   whose three areas do not add up to 320 rows, or a start address outside
//   the scrolling area, leaves the picture unscrolled.
// - Sleep-out timing is enforced as the data sheet asks of the host: a
//   command in the 5 ms after SLPOUT (supply and clock still settling) is
//   lost with its parameters, and SLPIN in the 120 ms after SLPOUT is
//   ignored. Other waits (after a reset) are not enforced.
// - Reads answer the parameter bytes themselves; the dummy clock cycle that
//   the serial interface inserts before multi-byte results is not modelled.
#include <algorithm>
#include <array>
#include <optional>

#include "sim/models.h"

namespace sim {
namespace {

constexpr int kCols = 240;
constexpr int kRows = 320;

// Sleep-out: no command for 5 ms, no sleep-in for 120 ms.
constexpr uint64_t kSleepOutSettleNs = 5'000'000;
constexpr uint64_t kSleepOutToSleepInNs = 120'000'000;

// Scan timing at power-on: 60 frames a second of 320 lines plus the back and
// front porches (12 lines each).
constexpr uint64_t kFrameNs = 1'000'000'000ull / 60;
constexpr uint64_t kFrameLines = kRows + 12 + 12;

enum : uint8_t {
  SWRESET = 0x01,
  RDDID = 0x04,
  RDDPM = 0x0A,
  RDDMADCTL = 0x0B,
  RDDCOLMOD = 0x0C,
  SLPIN = 0x10,
  SLPOUT = 0x11,
  PTLON = 0x12,
  NORON = 0x13,
  INVOFF = 0x20,
  INVON = 0x21,
  DISPOFF = 0x28,
  DISPON = 0x29,
  CASET = 0x2A,
  RASET = 0x2B,
  RAMWR = 0x2C,
  PTLAR = 0x30,
  VSCRDEF = 0x33,
  MADCTL = 0x36,
  VSCSAD = 0x37,
  IDMOFF = 0x38,
  IDMON = 0x39,
  COLMOD = 0x3A,
  RAMWRC = 0x3C,
  GSCAN = 0x45,
  RAMCTRL = 0xB0,
  RDID1 = 0xDA,
  RDID2 = 0xDB,
  RDID3 = 0xDC,
};

constexpr uint8_t MADCTL_MY = 0x80, MADCTL_MX = 0x40, MADCTL_MV = 0x20, MADCTL_BGR = 0x08;
constexpr uint8_t RAMCTRL_ENDIAN = 0x08;

// The ID bytes of the ST7789V: manufacturer, driver version, driver.
constexpr std::array<uint8_t, 3> kID{0x85, 0x85, 0x52};

struct Registers {
  bool Sleeping = true;
  bool On = false;
  bool Inverted = false;
  bool Idle = false;
  bool Partial = false;
  uint8_t Madctl = 0;
  uint8_t Colmod = 0x66;
  int Bits = 18;  // interface pixel format
  bool LittleEndian = false;
  int XS = 0, XE = kCols - 1, YS = 0, YE = kRows - 1;
  int PartialStart = 0, PartialEnd = kRows - 1;
  int TopFixed = 0, ScrollArea = kRows, BottomFixed = 0, ScrollStart = 0;
};

class ST7789 final : public Controller {
 public:
  ST7789(int width, int height)
      : width_(width),
        height_(height),
        // Modules show a window of the array: 240 x 240 its top rows, the
        // narrower or shorter ones its middle (135 x 240: columns 52 to 186,
        // rows 40 to 279).
        colOffset_((kCols - width) / 2),
        rowOffset_(width == kCols && height == kCols ? 0 : (kRows - height) / 2),
        ram_(size_t(kCols) * kRows * 3, 0) {}

  std::string Type() const override { return "st7789"; }

  void Write(std::span<const uint8_t> bytes, bool data) override { take(bytes.data(), bytes.size(), data); }

  void Write9(std::span<const uint16_t> words) override {
    // Runs of words with the same D/C bit, in chunks, as one write each.
    std::array<uint8_t, 256> buf;
    size_t n = 0;
    bool data = false;
    for (uint16_t w : words) {
      const bool d = (w & 0x100) != 0;
      if (n > 0 && (d != data || n == buf.size())) {
        take(buf.data(), n, data);
        n = 0;
      }
      data = d;
      buf[n++] = uint8_t(w & 0xFF);
    }
    if (n > 0) take(buf.data(), n, data);
  }

  void Read(std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = readPos_ < readLen_ ? read_[readPos_++] : 0;
  }

  void SetReset(bool high) override {
    if (!high) reset();
    inReset_ = !high;
  }

  void SetBacklight(bool on) override { backlight_ = on; }

  void Advance(std::chrono::nanoseconds d) override {
    if (d.count() <= 0) return;
    time_ = (time_ + uint64_t(d.count()) % kFrameNs) % kFrameNs;
    clock_ += uint64_t(d.count());
  }

  Picture Glass() const override {
    Picture pic(width_, height_);
    if (!backlight_ || reg_.Sleeping || !reg_.On) return pic;
    const bool bgr = (reg_.Madctl & MADCTL_BGR) != 0;
    for (int y = 0; y < height_; ++y) {
      const int line = rowOffset_ + y;
      if (reg_.Partial && !inPartialArea(line)) continue;  // non-display area: black
      const uint8_t* src = ram_.data() + (size_t(memoryRow(line)) * kCols + size_t(colOffset_)) * 3;
      uint8_t* dst = pic.RGB.data() + size_t(y) * size_t(width_) * 3;
      for (int x = 0; x < width_; ++x, src += 3, dst += 3) {
        std::array<uint8_t, 3> c{src[0], src[1], src[2]};
        if (bgr) std::swap(c[0], c[2]);
        for (uint8_t& v : c) {
          if (reg_.Idle) v = (v & 0x80) ? 255 : 0;   // eight colours: the top bit of each
          if (!reg_.Inverted) v = uint8_t(255 - v);  // IPS glass: true colours under INVON
        }
        dst[0] = c[0];
        dst[1] = c[1];
        dst[2] = c[2];
      }
    }
    return pic;
  }

 private:
  void reset() {
    reg_ = Registers{};
    sleptOut_.reset();
    cmd_ = 0;
    nparam_ = 0;
    writing_ = false;
    pending_ = 0;
    readLen_ = readPos_ = 0;
  }

  void take(const uint8_t* p, size_t n, bool data) {
    if (inReset_) return;
    if (!data) {
      for (size_t i = 0; i < n; ++i) command(p[i]);
    } else if (writing_) {
      pixels(p, n);
    } else {
      for (size_t i = 0; i < n; ++i) parameter(p[i]);
    }
  }

  void answer(std::initializer_list<uint8_t> bytes) {
    readLen_ = std::min(bytes.size(), read_.size());
    std::copy_n(bytes.begin(), readLen_, read_.begin());
  }

  void command(uint8_t c) {
    cmd_ = c;
    nparam_ = 0;
    writing_ = false;
    pending_ = 0;
    readLen_ = readPos_ = 0;
    Registers& r = reg_;
    if (sleptOut_) {
      const uint64_t since = clock_ - *sleptOut_;
      if (since < kSleepOutSettleNs || (c == SLPIN && since < kSleepOutToSleepInNs)) {
        cmd_ = 0;  // lost: its parameters are passed over
        return;
      }
    }
    switch (c) {
      case SWRESET: reset(); break;
      case SLPIN: r.Sleeping = true; break;
      case SLPOUT:
        r.Sleeping = false;
        sleptOut_ = clock_;
        break;
      case PTLON: r.Partial = true; break;
      case NORON: r.Partial = false; break;
      case INVOFF: r.Inverted = false; break;
      case INVON: r.Inverted = true; break;
      case DISPOFF: r.On = false; break;
      case DISPON: r.On = true; break;
      case IDMOFF: r.Idle = false; break;
      case IDMON: r.Idle = true; break;
      case RAMWR:
        x_ = r.XS;
        y_ = r.YS;
        writing_ = true;
        break;
      case RAMWRC: writing_ = true; break;
      case RDDID: answer({kID[0], kID[1], kID[2]}); break;
      case RDID1: answer({kID[0]}); break;
      case RDID2: answer({kID[1]}); break;
      case RDID3: answer({kID[2]}); break;
      case RDDPM:
        answer(
            {uint8_t((r.Sleeping ? 0 : 0x90) | (r.Idle ? 0x40 : 0) | (r.Partial ? 0x20 : 0x08) | (r.On ? 0x04 : 0))});
        break;
      case RDDMADCTL: answer({r.Madctl}); break;
      case RDDCOLMOD: answer({r.Colmod}); break;
      case GSCAN: {
        const uint64_t line = time_ * kFrameLines / kFrameNs;
        answer({uint8_t(line >> 8), uint8_t(line & 0xFF)});
        break;
      }
      default: break;
    }
  }

  void parameter(uint8_t b) {
    if (nparam_ < int(param_.size())) param_[size_t(nparam_)] = b;
    ++nparam_;
    const uint8_t* p = param_.data();
    auto word = [p](int i) { return int(p[i]) << 8 | p[i + 1]; };
    Registers& r = reg_;
    switch (cmd_) {
      case CASET:
        if (nparam_ == 4) r.XS = word(0), r.XE = word(2);
        break;
      case RASET:
        if (nparam_ == 4) r.YS = word(0), r.YE = word(2);
        break;
      case PTLAR:
        if (nparam_ == 4) r.PartialStart = word(0), r.PartialEnd = word(2);
        break;
      case VSCRDEF:
        if (nparam_ == 6) r.TopFixed = word(0), r.ScrollArea = word(2), r.BottomFixed = word(4);
        break;
      case VSCSAD:
        if (nparam_ == 2) r.ScrollStart = word(0);
        break;
      case MADCTL:
        if (nparam_ == 1) r.Madctl = b;
        break;
      case COLMOD:
        if (nparam_ == 1) {
          static constexpr int bits[8] = {0, 0, 0, 12, 0, 16, 18, 18};  // 7: 24-bit, truncated
          if (bits[b & 7] != 0) {
            r.Colmod = b;
            r.Bits = bits[b & 7];
          }
        }
        break;
      case RAMCTRL:
        if (nparam_ == 2) r.LittleEndian = (b & RAMCTRL_ENDIAN) != 0;
        break;
      default: break;
    }
  }

  // Pixel data of a memory write, in the interface format in force.
  void pixels(const uint8_t* p, size_t n) {
    const size_t per = reg_.Bits == 16 ? 2 : 3;  // bytes per unit (12-bit: two pixels in three)
    size_t i = 0;
    // Finish a unit split over two writes.
    while (pending_ > 0 && i < n) {
      unit_[pending_++] = p[i++];
      if (size_t(pending_) == per) {
        pending_ = 0;
        unit(unit_.data());
      }
    }
    for (; i + per <= n; i += per) unit(p + i);
    for (; i < n; ++i) unit_[pending_++] = p[i];
  }

  void unit(const uint8_t* b) {
    switch (reg_.Bits) {
      case 16: {
        const unsigned v = reg_.LittleEndian ? (unsigned(b[1]) << 8 | b[0]) : (unsigned(b[0]) << 8 | b[1]);
        const unsigned r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        put(uint8_t(r5 << 3 | r5 >> 2), uint8_t(g6 << 2 | g6 >> 4), uint8_t(b5 << 3 | b5 >> 2));
        break;
      }
      case 18: {
        const unsigned r6 = b[0] >> 2, g6 = b[1] >> 2, b6 = b[2] >> 2;
        put(uint8_t(r6 << 2 | r6 >> 4), uint8_t(g6 << 2 | g6 >> 4), uint8_t(b6 << 2 | b6 >> 4));
        break;
      }
      default:  // 12: R1 G1 | B1 R2 | G2 B2
        put(uint8_t((b[0] >> 4) * 17), uint8_t((b[0] & 15) * 17), uint8_t((b[1] >> 4) * 17));
        put(uint8_t((b[1] & 15) * 17), uint8_t((b[2] >> 4) * 17), uint8_t((b[2] & 15) * 17));
        break;
    }
  }

  // Stores one pixel at the address counters and advances them through the
  // window. MV exchanges the counters' roles (the column counter runs down the
  // rows of the array); MX and MY then mirror the array's columns and rows.
  void put(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t m = reg_.Madctl;
    int col = x_, row = y_;
    if (m & MADCTL_MV) std::swap(col, row);
    if (col < kCols && row < kRows) {
      if (m & MADCTL_MX) col = kCols - 1 - col;
      if (m & MADCTL_MY) row = kRows - 1 - row;
      uint8_t* d = ram_.data() + (size_t(row) * kCols + size_t(col)) * 3;
      d[0] = r;
      d[1] = g;
      d[2] = b;
    }
    if (x_ >= reg_.XE) {
      x_ = reg_.XS;
      y_ = y_ >= reg_.YE ? reg_.YS : y_ + 1;
    } else {
      ++x_;
    }
  }

  bool inPartialArea(int line) const {
    const int s = reg_.PartialStart, e = reg_.PartialEnd;
    return s <= e ? (line >= s && line <= e) : (line >= s || line <= e);
  }

  int memoryRow(int line) const {
    const Registers& r = reg_;
    if (r.TopFixed + r.ScrollArea + r.BottomFixed != kRows || r.ScrollArea <= 0) return line;
    const int top = r.TopFixed, end = r.TopFixed + r.ScrollArea;
    if (line < top || line >= end || r.ScrollStart < top || r.ScrollStart >= end) return line;
    return top + (line - top + r.ScrollStart - top) % r.ScrollArea;
  }

  const int width_, height_, colOffset_, rowOffset_;
  std::vector<uint8_t> ram_;  // 320 rows of 240 RGB pixels
  Registers reg_;
  bool inReset_ = false;
  bool backlight_ = true;
  uint64_t time_ = 0;                 // within the current frame
  uint64_t clock_ = 0;                // since the model was made
  std::optional<uint64_t> sleptOut_;  // clock_ at the last SLPOUT
  uint8_t cmd_ = 0;
  int nparam_ = 0;
  std::array<uint8_t, 8> param_{};
  bool writing_ = false;
  int x_ = 0, y_ = 0;  // address counters
  std::array<uint8_t, 3> unit_{};
  int pending_ = 0;  // bytes of a pixel unit received so far
  std::array<uint8_t, 4> read_{};
  size_t readLen_ = 0, readPos_ = 0;
};

}  // namespace

ControllerPtr NewST7789(int width, int height) {
  return std::make_shared<ST7789>(std::clamp(width, 1, kCols), std::clamp(height, 1, kRows));
}

}  // namespace sim
