// The "st7735" display type.
#include "display/st7735/st7735.h"

#include "display/description.h"
#include "sim/models.h"

namespace st7735 {
namespace {

using namespace std::chrono_literals;
using namespace mipi;

// Frame rate, inversion, power and gamma as the data sheet recommends for
// its panels; the frame rate registers give about 60 Hz in every mode.
const Command kInit[] = {
    {FRMCTR1, {0x01, 0x2C, 0x2D}},
    {FRMCTR2, {0x01, 0x2C, 0x2D}},
    {FRMCTR3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D}},
    {INVCTR, {0x07}},
    {PWCTR1, {0xA2, 0x02, 0x84}},
    {PWCTR2, {0xC5}},
    {PWCTR3, {0x0A, 0x00}},
    {PWCTR4, {0x8A, 0x2A}},
    {PWCTR5, {0x8A, 0xEE}},
    {VMCTR1, {0x0E}},
    {GMCTRP1, {0x02, 0x1C, 0x07, 0x12, 0x37, 0x32, 0x29, 0x2D, 0x29, 0x25, 0x2B, 0x39, 0x00, 0x01, 0x03, 0x10}},
    {GMCTRN1, {0x03, 0x1D, 0x07, 0x06, 0x2E, 0x2C, 0x29, 0x2D, 0x2E, 0x2E, 0x37, 0x3F, 0x00, 0x00, 0x02, 0x10}},
};

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) { return NewDisplay(cfg, kController); }

constexpr display::Dimensions kSizes[] = {{128, 160}, {128, 128}, {80, 160}};

const display::Description kDescription{
    .Type = "st7735",
    .DefaultSize = {128, 160},
    .ZeroSide = {128, 160},
    .Sizes = kSizes,
    .Reads = kReads,
    .Bus = display::Transport::SPI,
    .New = newDisplay,
    .Model = sim::NewST7735,
};
const display::Registration registration{kDescription};

}  // namespace

Module ModuleOf(int width, int height) {
  if (width == 128 && height == 160) return {128, 160, {128, 160, 0, 0}, false};
  // The upright window's first column and row; the memory's are counted
  // from its far edges, the glass being turned over.
  int column = (132 - width) / 2, row = (162 - height) / 2;
  if (width == 128 && height == 128) column = 2, row = 3;
  const bool ips = width == 80 && height == 160;
  return {132, 162, {width, height, 132 - column - width, 162 - row - height}, ips};
}

const Controller kController{
    .Panel = {.Name = "st7735",
              .Madctl = {MADCTL_MX | MADCTL_MY, MADCTL_MY | MADCTL_MV, 0x00, MADCTL_MX | MADCTL_MV},
              .LittleEndian = false},
    .Wire = {.Type = "st7735",
             .DefaultWidth = kDescription.DefaultSize.Width,
             .DefaultHeight = kDescription.DefaultSize.Height,
             .MaxWidth = 132,
             .MaxHeight = 162,
             .Frequency = hardware::Frequency::MegaHertz(15)},
    .BGR = true,
    .Init = kInit,
    .ModuleOf = ModuleOf,
};

}  // namespace st7735
