// The controller models, each made for a glass (the module's visible pixels)
// wired the way modules of that size are sold for single-board computers.
#pragma once

#include "sim/controller.h"

namespace sim {

// SSD1306, 128 x 64 display memory; a glass of up to 128 x 64 pixels (larger
// sizes are cut to that). The glass is wired as the modules are: upright with
// segment remap (A1) and COM scan remap (C8), multiplex ratio = glass height
// (16 at least), sequential COM pads (DA 02) for glass more than twice as wide
// as tall and alternative ones otherwise (sim/paged.h); narrower glass shows
// the middle memory columns ((128 - width) / 2 on: 64 wide 32 to 95, 72 wide
// 28 to 99, 96 wide 16 to 111). Page and column commands (B0-B7, 00-1F) move
// the pointers in every addressing mode. It lights only with the charge pump on (8D 14) and display on
// (AF). While the reset line is low it takes nothing and does not acknowledge
// on I2C.
ControllerPtr NewSSD1306(int width, int height);

// SSD1315: the SSD1306 in every respect above (memory, glass of up to 128 x
// 64 wired the same way, lit only with charge pump and display on); its pump
// takes 8D 14, 94 or 95 (7.5, 8.5 or 9 V), and its current reference command
// (AD) changes nothing shown: the modules carry the reference resistor.
ControllerPtr NewSSD1315(int width, int height);

// SSD1309, 128 x 64 display memory; a glass of up to 128 x 64 pixels wired as
// the SSD1306's (the 2.42" and 1.54" modules are 128 x 64). It has no charge
// pump: the modules supply the panel, so it lights on display on (AF) alone;
// 8D is no command and its parameter is read as one (8D 14: higher column
// nibble 4). FD 16 locks the interface against every byte but FD 12.
ControllerPtr NewSSD1309(int width, int height);

// SH1106, 132 x 64 display memory; a glass of up to 128 x 64 pixels showing
// memory columns from 2 on (128 wide: 2 to 129). Wired like the SSD1306's
// glass (upright with A1 and C8); page addressing only, the column counter
// stops at column 131; lights on display on (AF) with its DC-DC converter on
// (the power-on value; AD 8A turns it off). SSD1306-only commands are passed
// over as single bytes and their parameters read as SH1106 commands.
ControllerPtr NewSH1106(int width, int height);

// SH1107, 128 column addresses of 16 pages (B0-BF), each column address one
// common line and the page bits along the segments; a glass of up to 128 x
// 128 pixels, pixel (x, y) showing column address x, page bit y: 128 x 128
// on every line, wired upright with A1 and C8 at multiplex ratio 128 (the
// power-on value), offset and start line (DC, one parameter byte) 0; 64 x
// 128 (64 wide, 128 tall) on the middle common lines COM32 to COM95, wired
// upright with A0 and C0 at multiplex ratio 64 (A8 3F) and display offset 60,
// showing column addresses 0 to 63; 128 x 64, the same glass on its side
// (its pixel (x, y) the 64 x 128 glass's (63 - y, x)). Page addressing (20,
// power-on; the column counter stops at 127) and vertical addressing (21).
// Lights on display on (AF) with its DC-DC converter on (the power-on
// value; AD 80 or 8A turns it off). While the reset line is low it takes
// nothing and does not acknowledge on I2C.
ControllerPtr NewSH1107(int width, int height);

// ST7789, 240 x 320 display memory, IPS glass (inverted drive shows true
// colours), gated by the backlight line; a glass of up to 240 x 320 pixels
// (larger sizes are cut to that). A smaller glass is wired to a window of the
// array, as the modules are: 240 x 240 its top 240 rows, other sizes its
// middle (135 x 240: columns 52 to 186, rows 40 to 279; 240 x 280: rows 20 to
// 299; 172 x 320: columns 34 to 205; 170 x 320: columns 35 to 204). The
// window stays where it is whatever MADCTL does. The backlight is on until the line is driven low
// (modules pull it up). Reads: RDDID (04) answers 85 85 52, RDID1-3 (DA-DC)
// one byte each, RDDPM (0A), RDDMADCTL (0B), RDDCOLMOD (0C) one byte each, and
// GSCAN (45) the scan line in two bytes (high first), 0 to 343: 320 lines and
// the porches, 60 frames a second of the time given to Advance. There is no
// dummy byte before the results. A command in the 5 ms after sleep-out (SLPOUT)
// is lost, and sleep-in (SLPIN) in the 120 ms after it is ignored.
ControllerPtr NewST7789(int width, int height);

// The colour controllers below share the ST7789's command set, pixel formats,
// power states, sleep-out waits and reads of the power mode, MADCTL and
// COLMOD (0A-0C), a glass gated by the backlight line (on until driven low),
// and a window that stays where it is whatever MADCTL does.
//
// ST7735R/S, 132 x 162 display memory (128 x 160 for the 128 x 160 glass
// and 132 x 132 for the 128 x 128 one, whose modules strap it so); every
// module's glass turned over against the memory with blue-green-red
// sub-pixels, upright with MADCTL C8 (MX MY BGR): 128 x 160 on window
// addresses from 0, 0 (TN, the red tab module); 128 x 128 from column 2, row
// 3 (TN; memory rows 1 to 128); 80 x 160 from column 26, row 1 (IPS: true
// colours under INVON); other sizes in the middle of the memory (TN). No ID
// or scan-line reads.
ControllerPtr NewST7735(int width, int height);

// The 1.8" ST7735 modules sold with a black or a green tab on the film, both
// 128 x 160 TN glass turned over (the size given is not read). Black tab:
// memory strapped 128 x 160, red-green-blue sub-pixels, upright with MADCTL
// C0. Green tab: 132 x 162 memory, the glass on memory columns 2 to 129 and
// rows 1 to 160, blue-green-red, upright with C8 and windows from column 2,
// row 1.
ControllerPtr NewST7735Black(int width, int height);
ControllerPtr NewST7735Green(int width, int height);

// ILI9341, 240 x 320 display memory; TN glass of up to 240 x 320 (smaller
// sizes in the middle of the memory) whose columns run against the memory's,
// blue-green-red: upright with MADCTL 48 (MX BGR), true colours without
// inversion. 16- and 18-bit pixels only. Reads: ID4 (D3) 00 93 41.
ControllerPtr NewILI9341(int width, int height);

// GC9A01, 240 x 240 display memory; round IPS glass on the whole memory,
// its columns against the sources' power-on order, blue-green-red: upright
// with the sources reversed (B6 00 20) and MADCTL 08 (BGR), or with MADCTL
// 48 (MX BGR); B6's gate bit turns it upside down. True colours under INVON.
// Pixels outside the inscribed circle are not seen and show black. No ID or
// scan-line reads.
ControllerPtr NewGC9A01(int width, int height);

// SSD1326, 256 x 32 pixels of 16 grey levels; a glass of up to 256 x 32
// pixels, showing memory from its top-left. Its memory takes two pixels per
// data byte, one 4-bit level per nibble (low nibble left), so a host sending
// one bit per pixel sees each byte as two grey pixels; level v renders as
// grey 17 v. Lights on display on (AF).
ControllerPtr NewSSD1326(int width, int height);

// SSD1322, 480 x 128 pixels of 16 grey levels; a glass of up to 480 x 128 on
// the middle segments (256 x 64: segments 112 to 367, column addresses 1C to
// 5B), its rows from the top, upright with the vendors' re-map A0 14 11 (nibble
// re-map: the first byte's high nibble the leftmost of a column address's four
// pixels; COM scan re-map) and multiplex ratio = glass height. Parameters are
// data bytes (D/C high); memory is written after 5C. Level v renders as grey
// 17 v. Lights on display on (AF); SPI only (no I2C acknowledge).
ControllerPtr NewSSD1322(int width, int height);

}  // namespace sim
