// panelprobe: greets on a 256 x 32 SSD1326 panel at 0x3C on the default I2C
// bus. The program's main only calls Run.
#pragma once

namespace panelprobe {

// Starts the hardware, opens the default I2C bus, sets up the panel, paints
// the greeting, sends it and closes the bus; returns 0. Any failure ends the
// process through probe::Fatal (status 1).
int Run();

}  // namespace panelprobe
