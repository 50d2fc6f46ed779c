// The colour display types: their registration, and the factory of those that
// are the core, an init list and their modules.
#include "display/mipi/mipi.h"

namespace mipi {

display::Dimensions ZeroSideOf(const PanelType& t) {
  return t.ZeroSide.Width != 0 || t.ZeroSide.Height != 0 ? t.ZeroSide : t.DefaultSize;
}

display::Description Describe(const PanelType& t) {
  display::Factory factory;
  if (t.New != nullptr) {
    factory = t.New;
  } else {
    factory = [&t](const config::Display& cfg) { return NewDisplay(cfg, t); };
  }
  return {
      .Type = t.Name,
      .DefaultSize = t.DefaultSize,
      .ZeroSide = ZeroSideOf(t),
      .Sizes = t.Sizes,
      .Reads = t.Reads,
      .Bus = display::Transport::SPI,
      .New = std::move(factory),
  };
}

Registration::Registration(const PanelType& t) : description_(Describe(t)) { display::Register(description_); }

std::shared_ptr<Device565> New(const PanelType& t, hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin,
                               hardware::PinOutPtr dcPin, hardware::PinOutPtr csPin, hardware::PinOutPtr blPin) {
  return std::make_shared<Device565>(t, std::move(bus), std::move(resetPin), std::move(dcPin), std::move(csPin),
                                     std::move(blPin));
}

base::Status Configure(Device565& d, const PanelType& t, int width, int height, display::Rotation r) {
  ConfigTimer timer(d.log);
  const display::Dimensions zero = ZeroSideOf(t);
  const int w = width != 0 ? width : zero.Width;
  const int h = height != 0 ? height : zero.Height;
  const display::Dimensions& largest = t.LargestGlass;
  if (w < 1 || h < 1 || w > largest.Width || h > largest.Height ||
      (t.OnlyLargest && (w != largest.Width || h != largest.Height))) {
    return base::Fail(InvalidSize(t, w, h));
  }
  const Module m = t.ModuleOf(w, h);
  std::vector<Command> init(t.Init.begin(), t.Init.end());
  init.push_back({m.Inverted ? INVON : INVOFF});
  return d.Start({.Width = int16_t(w),
                  .Height = int16_t(h),
                  .Rotation = r,
                  .Window = GlassOffsets(m.MemoryColumns, m.MemoryRows, m.Glass, t.Madctl),
                  .BGR = t.BGR,
                  .Init = init});
}

base::Result<display::DisplayPtr> NewDisplay(const config::Display& cfg, const PanelType& t) {
  auto c = Connect(cfg, t);
  if (!c) return base::Fail(c.error());
  auto dev = New(t, c->Conn, c->Reset, c->DC, c->CS, c->BL);
  dev->log = c->Log;
  if (auto st = Configure(*dev, t, c->Size.Width, c->Size.Height, c->Rotation); !st) return base::Fail(st.error());
  return display::DisplayPtr(dev);
}

}  // namespace mipi
