// Sitronix ST7735R/S colour TFT panels (128 x 160, 128 x 128 and 80 x 160
// modules) on an SPI port: the colour panels' core (display/mipi/mipi.h)
// with the ST7735's init list and its modules.
#pragma once

#include "display/mipi/mipi.h"

namespace st7735 {

// The controller's own commands in the init list.
inline constexpr uint8_t FRMCTR1 = 0xB1;
inline constexpr uint8_t FRMCTR2 = 0xB2;
inline constexpr uint8_t FRMCTR3 = 0xB3;
inline constexpr uint8_t INVCTR = 0xB4;
inline constexpr uint8_t PWCTR1 = 0xC0;
inline constexpr uint8_t PWCTR2 = 0xC1;
inline constexpr uint8_t PWCTR3 = 0xC2;
inline constexpr uint8_t PWCTR4 = 0xC3;
inline constexpr uint8_t PWCTR5 = 0xC4;
inline constexpr uint8_t VMCTR1 = 0xC5;
inline constexpr uint8_t GMCTRP1 = 0xE0;
inline constexpr uint8_t GMCTRN1 = 0xE1;

// The modules' memory and glass: memory strapped 132 x 162 (128 x 160 for
// the 128 x 160 glass, 132 x 132 for the 128 x 128 one), the glass turned
// over against it with blue-green-red sub-pixels, so upright is MADCTL MX MY
// BGR (C8). Upright window addresses start at 0, 0 (128 x 160), column 2,
// row 3 (128 x 128: memory columns 2 to 129, rows 1 to 128, so column 2 and
// row 1 at 180 degrees) and column 26, row 1 (80 x 160, IPS: inverted
// drive); other sizes sit in the middle of the memory.
mipi::Module ModuleOf(int width, int height);

// "st7735": size (default 128x160, at most 132x162), rotate, port, dc,
// reset, cs, bl (may be empty), frequency (default 15MHz). The 1.8"
// 128 x 160 modules sold with a red tab on the film.
extern const mipi::Controller kController;

// The other two kinds of 1.8" 128 x 160 module, set up as "st7735" but:
// "st7735-black" (black tab): red-green-blue sub-pixels, MADCTL without BGR
// (upright C0); "st7735-green" (green tab): memory strapped 132 x 162 with
// the glass on columns 2 to 129 and rows 1 to 160, so every window starts 2
// columns and 1 row in (1 column and 2 rows turned a quarter). Their size
// is 128x160 alone.
extern const mipi::Controller kBlackTab;
extern const mipi::Controller kGreenTab;

}  // namespace st7735
