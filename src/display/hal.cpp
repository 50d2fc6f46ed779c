/*
 * Gives the I2C-attached monochrome panel its reset sequence. Init drives the reset line high, low
 * and high, sleeping between steps. Reset does nothing when no reset line is configured, so Init
 * then only waits.
 */
#include "display/hal.h"

#include <algorithm>

namespace display {

base::Status ssd13xxDisplay::Init() {
  if (auto st = Reset(true); !st) return st;
  hardware::Sleep(info.ResetPulseWidth);
  if (auto st = Reset(false); !st) return st;
  hardware::Sleep(info.ResetPulseWidth);
  if (auto st = Reset(true); !st) return st;
  hardware::Sleep(info.ResetWait);
  return {};
}

base::Status ssd13xxDisplay::Reset(bool on) {
  if (!info.Reset) return {};
  return info.Reset->Out(on ? hardware::Level::High : hardware::Level::Low);
}

std::unique_ptr<ssd13xxDisplay> NewSSD13xxDisplay(hardware::I2CDev conn, MonochromeDisplayInfo info) {
  return std::make_unique<ssd13xxDisplay>(std::move(conn), std::move(info));
}

}  // namespace display
