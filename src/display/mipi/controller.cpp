// The controllers that are the core, an init list and their modules.
#include "display/mipi/mipi.h"

namespace mipi {

// The controller's Panel goes to the device, which takes its name, MADCTL table and byte order
// from it.
std::shared_ptr<Device565> New(const Controller& c, hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin,
                               hardware::PinOutPtr dcPin, hardware::PinOutPtr csPin, hardware::PinOutPtr blPin) {
  return std::make_shared<Device565>(c.Panel, std::move(bus), std::move(resetPin), std::move(dcPin), std::move(csPin),
                                     std::move(blPin));
}

base::Status Configure(Device565& d, const Controller& c, int width, int height, display::Rotation r) {
  ConfigTimer timer(d.log);
  // A 0 side takes the wire's default, so the checks below see the real size; e.g. 0x0 with
  // defaults 240x320 is checked as 240x320.
  const int w = width != 0 ? width : c.Wire.DefaultWidth;
  const int h = height != 0 ? height : c.Wire.DefaultHeight;
  if (w < 1 || h < 1 || w > c.Wire.MaxWidth || h > c.Wire.MaxHeight ||
      (c.Wire.OnlyLargest && (w != c.Wire.MaxWidth || h != c.Wire.MaxHeight))) {
    return base::Fail(InvalidSize(c.Wire, w, h));
  }
  const Module m = c.ModuleOf(w, h);
  // The list is copied so the module's INVON or INVOFF can close it without touching the
  // controller's shared table. The vector must outlive Start, which receives only a span of it.
  std::vector<Command> init(c.Init.begin(), c.Init.end());
  init.push_back({m.Inverted ? INVON : INVOFF});
  return d.Start({.Width = int16_t(w),
                  .Height = int16_t(h),
                  .Rotation = r,
                  .Window = GlassOffsets(m.MemoryColumns, m.MemoryRows, m.Glass, c.Panel.Madctl),
                  .BGR = c.BGR,
                  .Init = init});
}

base::Result<display::DisplayPtr> NewDisplay(const config::Display& cfg, const Controller& c) {
  auto w = Connect(cfg, c.Wire);
  if (!w) return base::Fail(w.error());
  auto dev = New(c, w->Conn, w->Reset, w->DC, w->CS, w->BL);
  dev->log = w->Log;
  // Connect's size and rotation go through Configure, which checks the size again once the
  // defaults are applied.
  if (auto st = Configure(*dev, c, w->Size.Width, w->Size.Height, w->Rotation); !st) return base::Fail(st.error());
  return display::DisplayPtr(dev);
}

}  // namespace mipi
