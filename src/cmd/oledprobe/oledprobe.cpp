/*
 * The greeting is painted into an off-screen 1-bit image the size of the panel, then sent in one
 * Draw of the full bounds.
 */
#include "cmd/oledprobe/oledprobe.h"

#include <memory>

#include "cmd/probe/probe.h"
#include "display/oled/windowed.h"
#include "hardware/hardware.h"
#include "pixel/vertical.h"

namespace oledprobe {

int Run() {
  if (auto st = hardware::Init(); !st) probe::Fatal(st.error().Message());
  auto bus = hardware::OpenI2C("");
  if (!bus) probe::Fatal(bus.error().Message());
  auto dev = oled::windowed::New(std::make_unique<oled::I2C>(*bus, 0x3C), oled::windowed::DefaultOptions);
  if (!dev) probe::Fatal("failed to initialize ssd1306: " + dev.error().Message());
  pixel::VerticalLSB img((*dev)->Bounds());
  probe::DrawGreeting(img, pixel::Bit{true});
  // The image shares the driver's bounds, so drawing it from {0, 0} covers the whole panel.
  if (auto st = (*dev)->Draw((*dev)->Bounds(), img, {0, 0}); !st) probe::Fatal(st.error().Message());
  if (auto st = (*bus)->Close(); !st) probe::Fatal(st.error().Message());
  return 0;
}

}  // namespace oledprobe
