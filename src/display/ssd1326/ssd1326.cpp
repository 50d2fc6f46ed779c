#include "display/ssd1326/ssd1326.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace ssd1326 {

using namespace std::chrono_literals;

const display::MonochromeDisplayInfo defaultInfo{
    .DC = nullptr,
    .Reset = nullptr,
    .ResetPulseWidth = 100ms,
    .ResetWait = 100ms,
    .PreChipEnableWait = 15ns,
    .PostChipEnableWait = 20ns,
    .DataSetupTime = 40ns,
    .WritePulseWidth = 60ns,
    .Width = 256,
    .Height = 32,
    .XOffset = 0,
    .YOffset = 0,
    .Speed = hardware::Frequency(),
};

namespace {

// Command codes of the controller used outside the set-up block.
constexpr uint8_t SETCOLUMNADDR = 0x15;
constexpr uint8_t SETROWADDR = 0x75;

// The set-up block, sent as one command write: unlock (FD 12), display off
// (AE), 32 rows multiplexed (A8 1F), start line and offset 0, remap, clock,
// contrast, pre-charge and segment voltages, then normal display (A4).
constexpr std::array<uint8_t, 32> configBlock{
    0xFD, 0x12, 0xAE, 0xA8, 0x1F, 0xA1, 0x00, 0xA2,  //
    0x00, 0xAD, 0x02, 0xA0, 0x06, 0x86, 0x00, 0xB7,  //
    0x81, 0x27, 0xB1, 0x71, 0xB3, 0xF0, 0xBB, 0x35,  //
    0xFF, 0xBC, 0x1F, 0xBE, 0x0F, 0xBF, 0x0F, 0xA4,  //
};

constexpr size_t kChunk = 16;

}  // namespace

base::Status Device::configure() {
  if (auto st = hal->Init(); !st) return st;
  if (auto st = hal->StartTransfer(); !st) return st;
  if (auto st = hal->SendCommand(configBlock); !st) return st;
  return hal->EndTransfer();
}

base::Status Device::Refresh() {
  // Failures of the two range commands are not reported: the data writes
  // that follow go over the same bus and report a dead one.
  const uint8_t lastCol = uint8_t(defaultInfo.Width - 1);
  const uint8_t lastRow = uint8_t(defaultInfo.Height - 1);
  const std::array<uint8_t, 3> cols{SETCOLUMNADDR, 0x00, lastCol};
  const std::array<uint8_t, 3> rows{SETROWADDR, 0x00, lastRow};
  (void)hal->SendCommand(cols);
  (void)hal->SendCommand(rows);
  const std::span<const uint8_t> pix(buf->Pix);
  for (size_t off = 0; off < pix.size(); off += kChunk) {
    if (auto st = hal->SendData(pix.subspan(off, std::min(kChunk, pix.size() - off))); !st) return st;
  }
  return {};
}

base::Result<std::unique_ptr<Device>> NewI2C(hardware::I2CBusPtr bus, uint16_t addr) {
  if (addr == 0) addr = 0x3C;
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(std::move(bus), addr), defaultInfo);
  auto buf = pixel::NewMonochromeImage(image::Rect(0, 0, defaultInfo.Width, defaultInfo.Height));
  auto dev = std::make_unique<Device>(std::move(hal), std::move(buf));
  if (auto st = dev->configure(); !st) return base::Fail(st.error());
  return dev;
}

}  // namespace ssd1326
