// Sitronix ST7735R/S: 132 x 162 colour TFT controller on its serial
// interface.
//
// Modelled from the data sheet's command table: the MIPI DCS command set
// (sim/mipi.h); its own commands (frame rate B1-B3, inversion control B4,
// power C0-C5, gamma E0/E1 and the rest) are taken with their parameters and
// change nothing shown. The GM pins strap its memory: 132 x 162 (GM 00) or
// 128 x 160 (GM 11); MADCTL's mirrors turn over the strapped size.
//
// The modules, as they are sold and set up (upright with MADCTL MX and MY,
// C0, and BGR, C8: their glass is turned over against the memory, and its
// sub-pixels run blue-green-red):
// - 128 x 160 (1.8", "red tab"): strapped 128 x 160, the glass on the whole
//   memory; window addresses 0-127, 0-159. TN glass.
// - 128 x 128 (1.44"): strapped 132 x 132 (GM 01), window addresses from
//   column 2, row 3 (memory columns 2 to 129, rows 1 to 128 once turned
//   over). TN glass.
// - 80 x 160 (0.96"): 132 x 162, window addresses from column 26, row 1 (the
//   middle of the memory). IPS glass: true colours under INVON.
// - Any other size: 132 x 162 with the glass in the middle of the memory, TN.
#include <algorithm>

#include "sim/mipi.h"
#include "sim/models.h"

namespace sim {

ControllerPtr NewST7735(int width, int height) {
  MipiConfig cfg;
  cfg.Type = "st7735";
  cfg.Width = std::clamp(width, 1, 132);
  cfg.Height = std::clamp(height, 1, 162);
  const bool gm160 = cfg.Width == 128 && cfg.Height == 160;
  const bool gm132 = cfg.Width == 128 && cfg.Height == 128;
  cfg.Cols = gm160 ? 128 : 132;
  cfg.Rows = gm160 ? 160 : gm132 ? 132 : 162;
  cfg.MirrorX = cfg.MirrorY = true;
  cfg.BGRPanel = true;
  // The glass's window in memory, turned over: the window addresses
  // (first column, first row) under MX and MY reach memory columns
  // Cols - 1 - first downwards.
  int first = (cfg.Cols - cfg.Width) / 2, top = (cfg.Rows - cfg.Height) / 2;
  if (gm132) first = 2, top = 3;
  cfg.Col0 = cfg.Cols - first - cfg.Width;
  cfg.Row0 = cfg.Rows - top - cfg.Height;
  cfg.IPS = cfg.Width == 80 && cfg.Height == 160;
  return std::make_shared<MipiController>(std::move(cfg));
}

// The other 1.8" modules: the same controller and 128 x 160 TN glass turned
// over, told apart by the tab on the film. Black tab: strapped 128 x 160,
// red-green-blue sub-pixels (true colours without MADCTL BGR). Green tab:
// strapped 132 x 162, blue-green-red, the glass on memory columns 2 to 129
// and rows 1 to 160 (window addresses from column 2, row 1 however the
// picture is mirrored, the glass being in the middle; column 1, row 2 once
// MV exchanges the counters).
ControllerPtr NewST7735Black(int, int) {
  MipiConfig cfg;
  cfg.Type = "st7735-black";
  cfg.Cols = cfg.Width = 128;
  cfg.Rows = cfg.Height = 160;
  cfg.MirrorX = cfg.MirrorY = true;
  return std::make_shared<MipiController>(std::move(cfg));
}

ControllerPtr NewST7735Green(int, int) {
  MipiConfig cfg;
  cfg.Type = "st7735-green";
  cfg.Cols = 132;
  cfg.Rows = 162;
  cfg.Width = 128;
  cfg.Height = 160;
  cfg.Col0 = 2;
  cfg.Row0 = 1;
  cfg.MirrorX = cfg.MirrorY = true;
  cfg.BGRPanel = true;
  return std::make_shared<MipiController>(std::move(cfg));
}

}  // namespace sim
