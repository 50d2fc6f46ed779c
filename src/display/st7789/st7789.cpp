// The "st7789" display type: from a display block to a configured panel.
#include "display/st7789/st7789.h"

#include "display/description.h"

namespace st7789 {
namespace {

constexpr display::Dimensions kSizes[] = {{240, 320}, {240, 240}, {240, 280}, {172, 320}, {170, 320}, {135, 240}};
constexpr std::string_view kReads[] = {"size", "port", "rotate", "reset", "dc", "cs", "bl"};

const display::Description kDescription{
    .Type = "st7789",
    .DefaultSize = {240, 320},
    .ZeroSide = {240, 240},
    .Sizes = kSizes,
    .Reads = kReads,
    .Bus = display::Transport::SPI,
    .New = newDisplay,
};
const display::Registration registration{kDescription};

// The port at 75 MHz; the block's `frequency` is not read.
const mipi::Wire kWire{.Type = "st7789",
                       .DefaultWidth = kDescription.DefaultSize.Width,
                       .DefaultHeight = kDescription.DefaultSize.Height,
                       .MaxWidth = kMaxSide,
                       .MaxHeight = kMaxSide,
                       .Frequency = hardware::Frequency::MegaHertz(75),
                       .ReadFrequency = false};

}  // namespace

base::Error invalidSize(int w, int h) { return mipi::InvalidSize(kWire, w, h); }

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) {
  auto w = mipi::Connect(cfg, kWire);
  if (!w) return base::Fail(w.error());
  auto dev = New<pixel::RGB565BE>(w->Conn, w->Reset, w->DC, w->CS, w->BL);
  dev->log = w->Log;
  Config c;
  c.Width = int16_t(w->Size.Width);
  c.Height = int16_t(w->Size.Height);
  c.Rotation = w->Rotation;
  c.Glass = ModuleOffsets(c.Width != 0 ? c.Width : 240, c.Height != 0 ? c.Height : 240);
  if (auto st = dev->Configure(c); !st) return base::Fail(st.error());
  return display::DisplayPtr(dev);
}

}  // namespace st7789
