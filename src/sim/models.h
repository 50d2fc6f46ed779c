// The controller models, each made for a glass (the module's visible pixels)
// wired the way modules of that size are sold for single-board computers.
#pragma once

#include "sim/controller.h"

namespace sim {

// SSD1306, 128 x 64 display memory; a glass of up to 128 x 64 pixels (larger
// sizes are cut to that). The glass is wired as the modules are: upright with
// segment remap (A1) and COM scan remap (C8), multiplex ratio = glass height,
// alternative COM pads for glass taller than 32 rows and sequential ones
// (DA 02) otherwise; narrower glass shows the middle memory columns (64 wide:
// 32 to 95). It lights only with the charge pump on (8D 14) and display on
// (AF). While the reset line is low it takes nothing and does not acknowledge
// on I2C.
ControllerPtr NewSSD1306(int width, int height);

// SH1106, 132 x 64 display memory; a glass of up to 128 x 64 pixels (a
// 128-wide glass shows memory columns 2 to 129).
ControllerPtr NewSH1106(int width, int height);

// ST7789, 240 x 320 display memory, IPS glass (inverted drive shows true
// colours), gated by the backlight line; a glass of up to 240 x 320 pixels.
ControllerPtr NewST7789(int width, int height);

// SSD1326, as far as a monochrome frame goes; a glass of up to 256 x 32 pixels.
ControllerPtr NewSSD1326(int width, int height);

}  // namespace sim
