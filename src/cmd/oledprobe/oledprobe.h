// oledprobe: greets on a 128 x 64 SSD1306 panel at 0x3C on the default I2C
// bus. The program's main only calls Run.
#pragma once

namespace oledprobe {

// Starts the hardware, opens the default I2C bus, sets up the panel with the
// driver's default options, paints the greeting into a 1-bit vertical image,
// has the driver send it and closes the bus; returns 0. Any failure ends the
// process through probe::Fatal (status 1).
int Run();

}  // namespace oledprobe
