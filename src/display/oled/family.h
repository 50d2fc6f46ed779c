// The monochrome page-addressed OLED controllers as rows of one table: what
// each controller does differently from the others. Display memory is pages
// of eight rows, a data byte one column of a page with the top row in bit 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "display/description.h"
#include "display/options.h"

namespace oled {

// A controller's own set-up list for a w x h glass, sent one command byte a
// transfer; null: the set-up of the row's refresh path.
using SetupList = std::vector<uint8_t> (*)(int w, int h);

struct Variant {
  std::string_view Type;  // the display type and the controller's name
  int Columns = 128;      // display memory columns
  int Rows = 64;          // display memory rows (common lines), 8 a page
  // Set-up switches the controller's own charge pump on (8D 14). Controllers
  // without one have panels with an external supply and read 8D as data.
  bool ChargePump = true;
  // The refresh path. true: horizontal addressing inside a column and page
  // window (20 00, 21, 22), only the changed band of pages and columns sent
  // (oled/windowed.h). false: page addressing only, each page placed by
  // B0+, 00+ and 10+ and the whole frame sent (oled/paged.h).
  bool Windows = true;
  // Glass narrower than the memory's 128 middle columns is wired to the
  // middle ones; false: the glass starts at ColumnOffset whatever its width
  // (the SH1106's modules, from column 2 of 132).
  bool Centred = true;
  int ColumnOffset = 0;
  // The contrast the set-up sends and a dim rest returns to; 0: the set-up
  // list's own for the glass (the SH1106's, by size and supply).
  uint8_t Contrast = 0xFF;
  // The controller's own set-up, in place of the path's (the SH1107's: the
  // display start line as DC and the line, 128 common lines).
  SetupList Setup = nullptr;
  // A glass wider than tall is the tall module on its side: its frame is
  // drawn into the controller turned a quarter (the SH1107's 64 x 128 sold
  // as 128 x 64).
  bool TurnWide = false;
  // On SPI: the page path's page and column commands go in one transfer;
  // otherwise one transfer a byte.
  bool SPIPageCommandsTogether = false;
  // On SPI: the page path's wait before each transfer, chip select raised.
  std::chrono::nanoseconds SPIWait = std::chrono::milliseconds(1);
  // A named reset line is pulsed on I2C too (the modules keep RES# on their
  // header whichever bus they are strapped for); false: on SPI only.
  bool ResetOnI2C = false;
  // The size a block's `size` leaves out, and what a side of 0 drives.
  display::Dimensions DefaultSize{128, 64};
  display::Dimensions ZeroSide{};
  std::span<const display::Dimensions> Sizes;  // the module sizes the driver sets up
  std::span<const uint16_t> Addresses;         // I2C addresses modules are strapped to

  // The first memory column of a glass w pixels wide.
  int FirstColumn(int w) const { return Centred ? (128 - w) / 2 : ColumnOffset; }
};

// The rows: SSD1306, SSD1315 (as the SSD1306), SSD1309 (no charge pump),
// SH1106 (132 columns, page addressing only), SH1107 (128 x 128 memory,
// 128 common lines, page addressing only, its own set-up with the start line
// as DC and the line, every glass from column 0).
extern const Variant SSD1306;
extern const Variant SSD1315;
extern const Variant SSD1309;
extern const Variant SH1106;
extern const Variant SH1107;

// Every row, in the order their types are registered.
std::span<const Variant* const> Variants();

// The descriptions of the rows of one refresh path, windowed (`windows`) or
// by pages only, in the table's order: each reads `reads`, is driven on I2C
// or SPI and is made by `make` with its row.
using RowFactory = base::Result<display::DisplayPtr> (*)(const config::Display&, const Variant&);
std::vector<display::Description> DescribeRows(bool windows, std::span<const std::string_view> reads, RowFactory make);

// The SH1107's set-up of a w x h glass. The 128 x 128 glass scans all 128
// common lines; the 64 x 128 one (and so 128 x 64) has 64, on the middle
// ones: multiplex ratio 64 (A8 3F) with the display offset 60, normal
// segment order and COM scan (A0, C0).
std::vector<uint8_t> SH1107Setup(int w, int h);

}  // namespace oled
