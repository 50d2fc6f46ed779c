// The "ili9341" display type.
#include "display/ili9341/ili9341.h"

#include "display/description.h"
#include "sim/models.h"

namespace ili9341 {
namespace {

using namespace mipi;

// Power, VCOM, frame rate, display function and gamma as the data sheet's
// application notes set them for its panels.
const Command kInit[] = {
    {PWCTRB, {0x00, 0xC1, 0x30}},
    {PWSEQ, {0x64, 0x03, 0x12, 0x81}},
    {DTCTRA, {0x85, 0x00, 0x78}},
    {PWCTRA, {0x39, 0x2C, 0x00, 0x34, 0x02}},
    {PUMPCTRL, {0x20}},
    {DTCTRB, {0x00, 0x00}},
    {PWCTR1, {0x23}},
    {PWCTR2, {0x10}},
    {VMCTR1, {0x3E, 0x28}},
    {VMCTR2, {0x86}},
    {FRMCTR1, {0x00, 0x18}},
    {DISCTRL, {0x08, 0x82, 0x27}},
    {EN3G, {0x00}},
    {GAMSET, {0x01}},
    {PGAMCTRL, {0x0F, 0x31, 0x2B, 0x0C, 0x0E, 0x08, 0x4E, 0xF1, 0x37, 0x07, 0x10, 0x03, 0x0E, 0x09, 0x00}},
    {NGAMCTRL, {0x00, 0x0E, 0x14, 0x03, 0x11, 0x07, 0x31, 0xC1, 0x48, 0x08, 0x0F, 0x0C, 0x31, 0x36, 0x0F}},
};

// Each block goes to the shared colour-panel constructor together with this type's controller.
base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) { return NewDisplay(cfg, kController); }

// The only module size listed: the full memory of the controller.
constexpr display::Dimensions kSizes[] = {{240, 320}};

// ZeroSide equals the default, so a side given as 0 drives the whole 240 or 320 pixels of that
// side.
const display::Description kDescription{
    .Type = "ili9341",
    .DefaultSize = {240, 320},
    .ZeroSide = {240, 320},
    .Sizes = kSizes,
    .Reads = kReads,
    .Bus = display::Transport::SPI,
    .New = newDisplay,
    .Model = sim::NewILI9341,
};
// Enters the factory under "ili9341" during static initialization.
const display::Registration registration{kDescription};

}  // namespace

// Centres a smaller window in the 240x320 memory: a request of 240x240 gives offsets (0, 40), and
// the full size gives (0, 0).
Module ModuleOf(int width, int height) {
  return {240, 320, {width, height, (240 - width) / 2, (320 - height) / 2}, false};
}

// The default sizes are read from kDescription, which is defined earlier in this file and so is
// initialized first; the two cannot drift apart.
const Controller kController{
    .Panel = {.Name = "ili9341",
              .Madctl = {MADCTL_MX, MADCTL_MV, MADCTL_MY, MADCTL_MX | MADCTL_MY | MADCTL_MV},
              .LittleEndian = false},
    .Wire = {.Type = "ili9341",
             .DefaultWidth = kDescription.DefaultSize.Width,
             .DefaultHeight = kDescription.DefaultSize.Height,
             .MaxWidth = 240,
             .MaxHeight = 320,
             .Frequency = hardware::Frequency::MegaHertz(10),
             .BacklightOptional = true},
    .BGR = true,
    .Init = kInit,
    .ModuleOf = ModuleOf,
};

}  // namespace ili9341
