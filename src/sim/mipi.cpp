#include "sim/mipi.h"

#include <algorithm>

namespace sim {
namespace {

// Sleep-out: no command for 5 ms, no sleep-in for 120 ms.
constexpr uint64_t kSleepOutSettleNs = 5'000'000;
constexpr uint64_t kSleepOutToSleepInNs = 120'000'000;

constexpr uint64_t kFrameNs = 1'000'000'000ull / 60;

enum : uint8_t {
  SWRESET = 0x01,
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
};

constexpr uint8_t MADCTL_MY = 0x80, MADCTL_MX = 0x40, MADCTL_MV = 0x20, MADCTL_BGR = 0x08;

}  // namespace

MipiController::MipiController(MipiConfig cfg)
    : cfg_(std::move(cfg)), ram_(size_t(cfg_.Cols) * size_t(cfg_.Rows) * 3, 0), reg_(powerOnRegisters()) {}

MipiController::Registers MipiController::powerOnRegisters() const {
  Registers r;
  r.XE = cfg_.Cols - 1;
  r.YE = cfg_.Rows - 1;
  r.PartialEnd = cfg_.Rows - 1;
  r.ScrollArea = cfg_.Rows;
  return r;
}

void MipiController::Write9(std::span<const uint16_t> words) {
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

void MipiController::Read(std::span<uint8_t> out) {
  for (uint8_t& b : out) b = readPos_ < readLen_ ? read_[readPos_++] : 0;
}

void MipiController::SetReset(bool high) {
  if (!high) reset();
  inReset_ = !high;
}

void MipiController::Advance(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  time_ = (time_ + uint64_t(d.count()) % kFrameNs) % kFrameNs;
  clock_ += uint64_t(d.count());
}

bool MipiController::seen(int x, int y) const {
  if (!cfg_.Round) return true;
  // Pixel centres inside the circle inscribed in the glass.
  const int64_t dx = 2 * x + 1 - cfg_.Width, dy = 2 * y + 1 - cfg_.Height;
  const int64_t r = std::min(cfg_.Width, cfg_.Height);
  return dx * dx + dy * dy <= r * r;
}

Picture MipiController::Glass() const {
  const int w = cfg_.Width, h = cfg_.Height;
  Picture pic(w, h);
  if (!backlight_ || reg_.Sleeping || !reg_.On) return pic;
  const bool swap = ((reg_.Madctl & MADCTL_BGR) != 0) != cfg_.BGRPanel;
  const bool invert = reg_.Inverted != cfg_.IPS;
  const bool mirrorX = cfg_.MirrorX != sourcesReversed_, mirrorY = cfg_.MirrorY != gatesReversed_;
  for (int y = 0; y < h; ++y) {
    const int line = cfg_.Row0 + (mirrorY ? h - 1 - y : y);
    if (reg_.Partial && !inPartialArea(line)) continue;  // non-display area: black
    const uint8_t* row = ram_.data() + size_t(memoryRow(line)) * size_t(cfg_.Cols) * 3;
    uint8_t* dst = pic.RGB.data() + size_t(y) * size_t(w) * 3;
    for (int x = 0; x < w; ++x, dst += 3) {
      if (!seen(x, y)) continue;
      const uint8_t* src = row + size_t(cfg_.Col0 + (mirrorX ? w - 1 - x : x)) * 3;
      std::array<uint8_t, 3> c{src[0], src[1], src[2]};
      if (swap) std::swap(c[0], c[2]);
      for (uint8_t& v : c) {
        if (reg_.Idle) v = (v & 0x80) ? 255 : 0;  // eight colours: the top bit of each
        if (invert) v = uint8_t(255 - v);
      }
      dst[0] = c[0];
      dst[1] = c[1];
      dst[2] = c[2];
    }
  }
  return pic;
}

void MipiController::reset() {
  reg_ = powerOnRegisters();
  littleEndian_ = false;
  sourcesReversed_ = gatesReversed_ = false;
  privateReset();
  sleptOut_.reset();
  cmd_ = 0;
  nparam_ = 0;
  writing_ = false;
  pending_ = 0;
  readLen_ = readPos_ = 0;
}

void MipiController::take(const uint8_t* p, size_t n, bool data) {
  if (inReset_) return;
  if (!data) {
    for (size_t i = 0; i < n; ++i) command(p[i]);
  } else if (writing_) {
    pixels(p, n);
  } else {
    for (size_t i = 0; i < n; ++i) parameter(p[i]);
  }
}

void MipiController::answer(const uint8_t* bytes, size_t n) {
  readLen_ = std::min(n, read_.size());
  std::copy_n(bytes, readLen_, read_.begin());
}

void MipiController::command(uint8_t c) {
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
  for (const auto& [read, bytes] : cfg_.IDs) {
    if (read == c) {
      answer(bytes.data(), bytes.size());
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
    case RDDPM: {
      const uint8_t pm =
          uint8_t((r.Sleeping ? 0 : 0x90) | (r.Idle ? 0x40 : 0) | (r.Partial ? 0x20 : 0x08) | (r.On ? 0x04 : 0));
      answer(&pm, 1);
      break;
    }
    case RDDMADCTL: answer(&r.Madctl, 1); break;
    case RDDCOLMOD: answer(&r.Colmod, 1); break;
    case GSCAN:
      if (cfg_.FrameLines > 0) {
        const uint64_t line = time_ * uint64_t(cfg_.FrameLines) / kFrameNs;
        const uint8_t b[2] = {uint8_t(line >> 8), uint8_t(line & 0xFF)};
        answer(b, 2);
      }
      break;
    default: break;
  }
}

void MipiController::parameter(uint8_t b) {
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
        const int n = bits[b & 7];
        if (n != 0 && (n != 12 || cfg_.TwelveBit)) {
          r.Colmod = b;
          r.Bits = n;
        }
      }
      break;
    default: privateParameter(cmd_, nparam_, b); break;
  }
}

// Pixel data of a memory write, in the interface format in force.
void MipiController::pixels(const uint8_t* p, size_t n) {
  const size_t per = reg_.Bits == 16 ? 2 : 3;  // bytes per unit (12-bit: two pixels in three)
  size_t i = 0;
  // Finish a unit split over two writes.
  while (pending_ > 0 && i < n) {
    unit_[size_t(pending_++)] = p[i++];
    if (size_t(pending_) == per) {
      pending_ = 0;
      unit(unit_.data());
    }
  }
  if (reg_.Bits == 16 && (reg_.Madctl & MADCTL_MV) == 0) i += runs565(p + i, (n - i) / 2) * 2;
  for (; i + per <= n; i += per) unit(p + i);
  for (; i < n; ++i) unit_[size_t(pending_++)] = p[i];
}

namespace {

// A 16-bit 5-6-5 unit as 8-bit red, green and blue.
inline void rgb565(const uint8_t* b, bool littleEndian, uint8_t* out) {
  const unsigned v = littleEndian ? (unsigned(b[1]) << 8 | b[0]) : (unsigned(b[0]) << 8 | b[1]);
  const unsigned r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
  out[0] = uint8_t(r5 << 3 | r5 >> 2);
  out[1] = uint8_t(g6 << 2 | g6 >> 4);
  out[2] = uint8_t(b5 << 3 | b5 >> 2);
}

}  // namespace

// What put does unit by unit, a run along a row of the window at a time:
// without MV the column counter runs along a memory row, so a run is one
// row, stored left to right (or right to left under MX) and cut at the
// memory's last column. Returns how many of the `units` it took; it leaves
// to put a window whose start lies past its end.
size_t MipiController::runs565(const uint8_t* p, size_t units) {
  const uint8_t m = reg_.Madctl;
  size_t done = 0;
  while (done < units && x_ <= reg_.XE) {
    const size_t run = std::min(units - done, size_t(reg_.XE - x_ + 1));
    if (y_ < cfg_.Rows) {
      const int row = m & MADCTL_MY ? cfg_.Rows - 1 - y_ : y_;
      uint8_t* line = ram_.data() + size_t(row) * size_t(cfg_.Cols) * 3;
      const size_t shown = size_t(std::clamp(cfg_.Cols - x_, 0, int(run)));
      for (size_t k = 0; k < shown; ++k) {
        const int col = x_ + int(k);
        rgb565(p + 2 * (done + k), littleEndian_, line + size_t(m & MADCTL_MX ? cfg_.Cols - 1 - col : col) * 3);
      }
    }
    done += run;
    x_ += int(run);
    if (x_ > reg_.XE) {
      x_ = reg_.XS;
      y_ = y_ >= reg_.YE ? reg_.YS : y_ + 1;
    }
  }
  return done;
}

void MipiController::unit(const uint8_t* b) {
  switch (reg_.Bits) {
    case 16: {
      uint8_t c[3];
      rgb565(b, littleEndian_, c);
      put(c[0], c[1], c[2]);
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
// rows of the memory); MX and MY then mirror the memory's columns and rows.
void MipiController::put(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t m = reg_.Madctl;
  int col = x_, row = y_;
  if (m & MADCTL_MV) std::swap(col, row);
  if (col < cfg_.Cols && row < cfg_.Rows) {
    if (m & MADCTL_MX) col = cfg_.Cols - 1 - col;
    if (m & MADCTL_MY) row = cfg_.Rows - 1 - row;
    uint8_t* d = ram_.data() + (size_t(row) * size_t(cfg_.Cols) + size_t(col)) * 3;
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

bool MipiController::inPartialArea(int line) const {
  const int s = reg_.PartialStart, e = reg_.PartialEnd;
  return s <= e ? (line >= s && line <= e) : (line >= s || line <= e);
}

int MipiController::memoryRow(int line) const {
  const Registers& r = reg_;
  if (r.TopFixed + r.ScrollArea + r.BottomFixed != cfg_.Rows || r.ScrollArea <= 0) return line;
  const int top = r.TopFixed, end = r.TopFixed + r.ScrollArea;
  if (line < top || line >= end || r.ScrollStart < top || r.ScrollStart >= end) return line;
  return top + (line - top + r.ScrollStart - top) % r.ScrollArea;
}

}  // namespace sim
