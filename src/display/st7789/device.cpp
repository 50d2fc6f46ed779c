// The ST7789 over the colour panels' core: its init list (RAMCTRL, frame
// rate, porches, inversion, gamma), its modules' offsets, and scrolling and
// scan lines in its 240 x 320 memory.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "display/st7789/st7789.h"
#include "hardware/pin.h"

namespace st7789 {
namespace {

using namespace std::chrono_literals;

// Controller memory lines, which the scroll commands count in.
constexpr int kMemoryColumns = 240;
constexpr int kMemoryLines = 320;

// The least bus time one scan-line read takes (command byte and two data
// bytes at 75 MHz); a clock that does not move between reads (a simulated
// board) still ends a sync after kSyncTimeout of these.
constexpr std::chrono::nanoseconds kScanReadWireTime{320};

// RAM written from the SPI interface, pixel data little-endian: the panel
// reads each 16-bit pixel low byte first, as the packed images hold them.
const mipi::Command kRAMCTRL{RAMCTRL, {0x00, 0xF8}};

std::chrono::nanoseconds now() { return hardware::CurrentBackend().GetClock().Now(); }

}  // namespace

Offsets ModuleOffsets(int width, int height) {
  // Where the glass lies in memory.
  static constexpr mipi::GlassArea kModules[] = {
      {240, 320, 0, 0}, {240, 240, 0, 0}, {135, 240, 52, 40}, {240, 280, 0, 20}, {172, 320, 34, 0}, {170, 320, 35, 0},
  };
  for (const mipi::GlassArea& m : kModules) {
    if (m.Width == width && m.Height == height) {
      return mipi::GlassOffsets(kMemoryColumns, kMemoryLines, m, kType.Madctl);
    }
  }
  return {};
}

template <class T>
DeviceOf<T>::DeviceOf(hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin, hardware::PinOutPtr dcPin,
                      hardware::PinOutPtr csPin, hardware::PinOutPtr blPin)
    : mipi::Device<T>(kType, std::move(bus), std::move(resetPin), std::move(dcPin), std::move(csPin),
                      std::move(blPin)) {}

template <class T>
base::Status DeviceOf<T>::Configure(const Config& cfg) {
  mipi::ConfigTimer timer(this->log);

  const int16_t w = cfg.Width != 0 ? cfg.Width : 240;
  const int16_t h = cfg.Height != 0 ? cfg.Height : 240;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return base::Fail(invalidSize(w, h));
  rowOffsetCfg = cfg.RowOffset;
  columnOffsetCfg = cfg.ColumnOffset;
  glassOffsets = cfg.Glass;
  frameRate = cfg.FrameRate != 0 ? cfg.FrameRate : FRAMERATE_60;
  this->log.Trace(fmt::format("{} frame rate", frameRate));
  vSyncLines = cfg.VSyncLines >= 2 && cfg.VSyncLines <= MAX_VSYNC_SCANLINES ? cfg.VSyncLines : 16;
  this->log.Trace(fmt::format("{} vsync lines", vSyncLines));

  // The configured offsets count when the memory is reversed (180 and 270
  // degrees; at 270 the two change places), on top of the module's own.
  const Offset configured[4] = {{}, {}, {columnOffsetCfg, rowOffsetCfg}, {rowOffsetCfg, columnOffsetCfg}};
  Offsets offsets;
  for (size_t r = 0; r < 4; ++r) {
    offsets[r] = {int16_t(configured[r].Column + glassOffsets[r].Column),
                  int16_t(configured[r].Row + glassOffsets[r].Row)};
  }

  const uint8_t rate[] = {frameRate};
  const uint8_t porch[] = {uint8_t(vSyncLines - vSyncLines / 2), uint8_t(vSyncLines / 2), 0x00, 0x22, 0x22};
  std::vector<mipi::Command> later = {
      {FRCTRL2, {std::begin(rate), std::end(rate)}},
      {PORCTRL, {std::begin(porch), std::end(porch)}},
      {INVON, {}, 10ms},
  };
  if (cfg.PVGAMCTRL.size() == 14) later.push_back({GMCTRP1, cfg.PVGAMCTRL});
  if (cfg.NVGAMCTRL.size() == 14) later.push_back({GMCTRN1, cfg.NVGAMCTRL});
  return this->Start({.Width = w,
                      .Height = h,
                      .Rotation = cfg.Rotation,
                      .Window = offsets,
                      .BGR = this->isBGR,
                      .Init = std::span(&kRAMCTRL, 1),
                      .Later = later});
}

// ---------------------------------------------------------------------------
// Scrolling, scan lines

template <class T>
void DeviceOf<T>::SetScroll(int16_t line) {
  const int16_t start = this->rotation == display::Rotate180 ? int16_t(319 - (this->rowOffset + line)) : line;
  this->buf[0] = uint8_t(uint16_t(start) >> 8);
  this->buf[1] = uint8_t(start);
  (void)this->startWrite();
  (void)this->sendCommand(VSCRSADD, std::span<const uint8_t>(this->buf, 2));
  (void)this->endWrite();
}

template <class T>
void DeviceOf<T>::SetScrollArea(int16_t topFixedArea, int16_t bottomFixedArea) {
  int16_t top = topFixedArea, bottom = bottomFixedArea;
  if (this->height < kMemoryLines) {
    bottom = int16_t(bottom + kMemoryLines - this->height - this->rowOffset);
    top = int16_t(top + this->rowOffset);
  }
  if (this->rotation == display::Rotate180) std::swap(top, bottom);
  const int16_t scroll = int16_t(kMemoryLines - top - bottom);
  const int16_t parts[3] = {top, scroll, bottom};
  for (int i = 0; i < 3; ++i) {
    this->buf[2 * i] = uint8_t(uint16_t(parts[i]) >> 8);
    this->buf[2 * i + 1] = uint8_t(parts[i]);
  }
  (void)this->startWrite();
  (void)this->sendCommand(VSCRDEF, std::span<const uint8_t>(this->buf, 6));
  (void)this->endWrite();
}

template <class T>
void DeviceOf<T>::StopScroll() {
  (void)this->startWrite();
  (void)this->sendCommand(NORON);
  (void)this->endWrite();
}

template <class T>
uint16_t DeviceOf<T>::GetScanLine() {
  (void)this->startWrite();
  const bool dc = hardware::IsValidPinOut(this->dcPin);
  if (dc) (void)this->dcPin->Out(hardware::Level::Low);
  this->cmdBuf[0] = GSCAN;
  (void)this->bus->Tx(this->cmdBuf, {});
  if (dc) (void)this->dcPin->Out(hardware::Level::High);
  uint8_t data[2] = {0, 0};
  (void)this->bus->Tx(data, data);
  (void)this->endWrite();
  return uint16_t(data[0] << 8 | data[1]);
}

template <class T>
uint16_t DeviceOf<T>::GetLowestScanLine() const {
  return uint16_t((vSyncLines + 1) / 2 / 2 + 1);
}

template <class T>
uint16_t DeviceOf<T>::GetHighestScanLine() const {
  return uint16_t((vSyncLines + 1) / 2 / 2 + 160);
}

template <class T>
void DeviceOf<T>::SyncToScanLine(uint16_t s) {
  const std::chrono::nanoseconds start = now();
  int64_t reads = 0;
  // Counts one more read; true once the wait has lasted kSyncTimeout.
  const auto expired = [&] {
    ++reads;
    const std::chrono::nanoseconds spent = std::max(now() - start, reads * kScanReadWireTime);
    if (spent < kSyncTimeout) return false;
    if (!syncTimeoutLogged) {
      syncTimeoutLogged = true;
      this->log.Debug("scan line sync timed out");
    }
    return true;
  };
  uint16_t v = GetScanLine();
  if (v == 0) v = GetScanLine();
  if (s != 0) {
    while (v > uint16_t(s + 4)) {
      if (expired()) return;
      hardware::Sleep(1ms);
      v = GetScanLine();
    }
    while (v < s) {
      if (expired()) return;
      v = GetScanLine();
    }
    return;
  }
  while (v == 0) {
    if (expired()) return;
    hardware::Sleep(1ms);
    v = GetScanLine();
  }
  while (v > 0) {
    if (expired()) return;
    v = GetScanLine();
  }
}

template class DeviceOf<pixel::RGB565BE>;

}  // namespace st7789
