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
// the 128 x 160 glass), the glass turned over against it with blue-green-red
// sub-pixels, so upright is MADCTL MX MY BGR (C8). Upright window addresses
// start at 0, 0 (128 x 160), column 2, row 3 (128 x 128) and column 26, row
// 1 (80 x 160, IPS: inverted drive); other sizes sit in the middle of the
// memory.
mipi::Module ModuleOf(int width, int height);

// "st7735": size (default 128x160, at most 132x162), rotate, port, dc,
// reset, cs, bl, frequency (default 15MHz).
extern const mipi::Controller kController;

}  // namespace st7735
