// Ilitek ILI9341: 240 x 320 colour TFT controller on its serial interface.
//
// Modelled from the data sheet's command table: the MIPI DCS command set
// (sim/mipi.h) with 16- and 18-bit pixels (COLMOD 55, 66; it has no 12-bit
// format); its own commands (power control C0/C1, VCOM C5/C7, gamma E0/E1 and
// 26, frame rate B1, display function B6, the extended registers CB, CF, E8,
// EA, ED, F2, F7) are taken with their parameters and change nothing shown.
// Read ID4 (D3) answers 00 93 41.
//
// The modules (2.2" to 3.2", 240 x 320 portrait): TN glass on the whole
// memory, its columns running against the memory's and its sub-pixels
// blue-green-red, so they are set up upright with MADCTL MX and BGR (48) and
// show true colours without inversion. A backlight line gates the glass.
#include <algorithm>

#include "sim/mipi.h"
#include "sim/models.h"

namespace sim {

ControllerPtr NewILI9341(int width, int height) {
  MipiConfig cfg;
  cfg.Type = "ili9341";
  cfg.Cols = 240;
  cfg.Rows = 320;
  cfg.Width = std::clamp(width, 1, cfg.Cols);
  cfg.Height = std::clamp(height, 1, cfg.Rows);
  cfg.Col0 = (cfg.Cols - cfg.Width) / 2;
  cfg.Row0 = (cfg.Rows - cfg.Height) / 2;
  cfg.MirrorX = true;
  cfg.BGRPanel = true;
  cfg.TwelveBit = false;

  cfg.IDs = {{0xD3, {0x00, 0x93, 0x41}}};
  return std::make_shared<MipiController>(std::move(cfg));
}

}  // namespace sim
