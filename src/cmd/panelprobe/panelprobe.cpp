/*
 * The SSD1326 driver is itself the drawable, so the greeting is painted straight into it, with no
 * separate image.
 */
#include "cmd/panelprobe/panelprobe.h"

#include "cmd/probe/probe.h"
#include "display/ssd1326/ssd1326.h"
#include "hardware/hardware.h"
#include "pixel/color.h"

namespace panelprobe {

int Run() {
  if (auto st = hardware::Init(); !st) probe::Fatal(st.error().Message());
  auto bus = hardware::OpenI2C("");
  if (!bus) probe::Fatal(bus.error().Message());
  auto dev = ssd1326::NewI2C(*bus, 0x3C);
  if (!dev) probe::Fatal(dev.error().Message());
  // The 1-bit on value, opaque white.
  probe::DrawGreeting(**dev, pixel::Monochrome(1));
  // Refresh comes after drawing, so what was painted is what gets sent.
  if (auto st = (*dev)->Refresh(); !st) probe::Fatal(st.error().Message());
  if (auto st = (*bus)->Close(); !st) probe::Fatal(st.error().Message());
  return 0;
}

}  // namespace panelprobe
