// The controller models, each made for a glass (the module's visible pixels)
// wired the way modules of that size are sold for single-board computers.
#pragma once

#include "sim/controller.h"

namespace sim {

// SSD1306, 128 x 64 display memory; a glass of up to 128 x 64 pixels.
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
