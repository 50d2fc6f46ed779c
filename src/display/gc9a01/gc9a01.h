// GalaxyCore GC9A01 round colour TFT panels (240 x 240, 1.28") on an SPI
// port: the colour panels' core (display/mipi/mipi.h) with the GC9A01's
// init list. Only the circle inscribed in the square is glass; what is drawn
// outside it is simply not seen.
#pragma once

#include "display/mipi/mipi.h"

namespace gc9a01 {

// The inter-register enables that open the controller's private registers.
inline constexpr uint8_t INREGEN1 = 0xFE;
inline constexpr uint8_t INREGEN2 = 0xEF;
// The tearing-effect line on (a command-set command the init list sends).
inline constexpr uint8_t TEON = 0x35;

// The modules: IPS glass on the whole 240 x 240 memory with blue-green-red
// sub-pixels, upright with MADCTL BGR (08) and inverted drive.
mipi::Module ModuleOf(int width, int height);

// "gc9a01": size (default and largest 240x240), rotate, port, dc, reset,
// cs, bl (may be empty: the backlight tied on), frequency (default 40MHz).
extern const mipi::Controller kController;

}  // namespace gc9a01
