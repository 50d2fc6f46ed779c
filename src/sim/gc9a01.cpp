// GalaxyCore GC9A01: 240 x 240 colour TFT controller for round glass, on its
// serial interface.
//
// Modelled from the data sheet's command table: the MIPI DCS command set
// (sim/mipi.h). Its inter-register enables (FE, EF) and the many private
// registers a set-up writes (EB, 84-8F, B6, 90, BC-BE, C3, C4, C9, E1, DF,
// F0-F3, 62-67, 70, 74, 98, FF...) are taken with their parameters and change
// nothing shown.
//
// The modules (1.28", 240 x 240 round): IPS glass on the whole memory,
// sub-pixels blue-green-red, upright with MADCTL BGR (08) and true colours
// under INVON. Only the circle inscribed in the square is glass: pixels whose
// centre lies outside it are never seen and show black in the picture.
#include <algorithm>

#include "sim/mipi.h"
#include "sim/models.h"

namespace sim {

ControllerPtr NewGC9A01(int width, int height) {
  MipiConfig cfg;
  cfg.Type = "gc9a01";
  cfg.Cols = cfg.Rows = 240;
  cfg.Width = std::clamp(width, 1, cfg.Cols);
  cfg.Height = std::clamp(height, 1, cfg.Rows);
  cfg.Col0 = (cfg.Cols - cfg.Width) / 2;
  cfg.Row0 = (cfg.Rows - cfg.Height) / 2;
  cfg.IPS = true;
  cfg.BGRPanel = true;
  cfg.Round = true;
  return std::make_shared<MipiController>(std::move(cfg));
}

}  // namespace sim
