// The "st7789" display type: from a display block to a configured panel.
#include "display/st7789/st7789.h"

namespace st7789 {
namespace {

constexpr display::Dimensions kSizes[] = {{240, 320}, {240, 240}, {240, 280}, {172, 320}, {170, 320}, {135, 240}};
constexpr std::string_view kReads[] = {"size", "port", "rotate", "reset", "dc", "cs", "bl"};

}  // namespace

// The port at 75 MHz; the block's `frequency` is not read. The glass runs
// along the memory's columns and rows; pixels go out low byte first, as
// RAMCTRL tells the controller.
const mipi::PanelType kType{
    .Name = "st7789",
    .Sizes = kSizes,
    .DefaultSize = {240, 320},
    .ZeroSide = {240, 240},
    .Reads = kReads,
    .LargestGlass = {kMaxSide, kMaxSide},
    .Frequency = hardware::Frequency::MegaHertz(75),
    .ReadFrequency = false,
    .Madctl = {0x00, MADCTL_MX | MADCTL_MV, MADCTL_MY | MADCTL_MX, MADCTL_MY | MADCTL_MV},
    .LittleEndian = true,
    .New = newDisplay,
};

namespace {
const mipi::Registration registration{kType};
}  // namespace

base::Error invalidSize(int w, int h) { return mipi::InvalidSize(kType, w, h); }

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) {
  auto conn = mipi::Connect(cfg, kType);
  if (!conn) return base::Fail(conn.error());
  auto dev = New<pixel::RGB565BE>(conn->Conn, conn->Reset, conn->DC, conn->CS, conn->BL);
  dev->log = conn->Log;
  Config c;
  c.Width = int16_t(conn->Size.Width);
  c.Height = int16_t(conn->Size.Height);
  c.Rotation = conn->Rotation;
  c.Glass = ModuleOffsets(c.Width != 0 ? c.Width : 240, c.Height != 0 ? c.Height : 240);
  if (auto st = dev->Configure(c); !st) return base::Fail(st.error());
  return display::DisplayPtr(dev);
}

}  // namespace st7789
