// Ilitek ILI9341 colour TFT panels (240 x 320, 2.2" to 3.2") on an SPI
// port: the colour panels' core (display/mipi/mipi.h) with the ILI9341's
// init list.
#pragma once

#include "display/mipi/mipi.h"

namespace ili9341 {

// The controller's own commands in the init list.
inline constexpr uint8_t GAMSET = 0x26;
inline constexpr uint8_t FRMCTR1 = 0xB1;
inline constexpr uint8_t DISCTRL = 0xB6;
inline constexpr uint8_t PWCTR1 = 0xC0;
inline constexpr uint8_t PWCTR2 = 0xC1;
inline constexpr uint8_t VMCTR1 = 0xC5;
inline constexpr uint8_t VMCTR2 = 0xC7;
inline constexpr uint8_t PWCTRA = 0xCB;
inline constexpr uint8_t PWCTRB = 0xCF;
inline constexpr uint8_t PGAMCTRL = 0xE0;
inline constexpr uint8_t NGAMCTRL = 0xE1;
inline constexpr uint8_t DTCTRA = 0xE8;
inline constexpr uint8_t DTCTRB = 0xEA;
inline constexpr uint8_t PWSEQ = 0xED;
inline constexpr uint8_t EN3G = 0xF2;
inline constexpr uint8_t PUMPCTRL = 0xF7;

// The modules: TN glass on the 240 x 320 memory, its columns running against
// the memory's and its sub-pixels blue-green-red, so upright is MADCTL MX BGR
// (48); a smaller glass sits in the middle of the memory.
mipi::Module ModuleOf(int width, int height);

// "ili9341": size (default and largest 240x320), rotate, port, dc, reset,
// cs, bl (may be empty: the backlight tied on), frequency (default 10MHz).
extern const mipi::Controller kController;

}  // namespace ili9341
