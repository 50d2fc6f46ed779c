// The monochrome page-addressed OLED controllers as rows of one table: what
// each controller does differently from the others. Display memory is pages
// of eight rows, a data byte one column of a page with the top row in bit 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "display/options.h"

namespace oled {

struct Variant {
  std::string_view Type;  // the display type and the controller's name
  int Columns = 128;      // display memory columns
  int Rows = 64;          // display memory rows (common lines), 8 a page
  // Set-up switches the controller's own charge pump on (8D 14). Controllers
  // without one have panels with an external supply and read 8D as data.
  bool ChargePump = true;
  // Horizontal addressing inside a column and page window (20 00, 21, 22);
  // false: page addressing only, each page placed by B0+, 00+ and 10+.
  bool Windows = true;
  // Glass narrower than the memory's 128 middle columns is wired to the
  // middle ones; false: the glass starts at ColumnOffset whatever its width
  // (the SH1106's modules, from column 2 of 132).
  bool Centred = true;
  int ColumnOffset = 0;
  // The display start line: 40+line as one byte, or DC and the line (SH1107).
  bool StartLineDC = false;
  // A named reset line is pulsed on I2C too (the modules keep RES# on their
  // header whichever bus they are strapped for); false: on SPI only.
  bool ResetOnI2C = false;
  std::span<const display::Dimensions> Sizes;  // the module sizes the driver sets up
  std::span<const uint16_t> Addresses;         // I2C addresses modules are strapped to

  // The first memory column of a glass w pixels wide.
  int FirstColumn(int w) const { return Centred ? (128 - w) / 2 : ColumnOffset; }
};

// The rows: SSD1306, SSD1315 (as the SSD1306), SSD1309 (no charge pump),
// SH1106 (132 columns, page addressing only), SH1107 (128 x 128 memory,
// 128 common lines, page addressing only, start line DC, every glass from
// column 0).
extern const Variant SSD1306;
extern const Variant SSD1315;
extern const Variant SSD1309;
extern const Variant SH1106;
extern const Variant SH1107;

}  // namespace oled
