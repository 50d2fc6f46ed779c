// GalaxyCore GC9A01: 240 x 240 colour TFT controller for round glass, on its
// serial interface.
//
// Modelled from the data sheet's command table: the MIPI DCS command set
// (sim/mipi.h), and of its own commands Display Function Control (B6),
// whose second parameter's SS bit (bit 5) reverses the shift direction of
// the source outputs (S720 to S1) and GS bit (bit 6) the gate scan (G240 to
// G1): the picture mirrored left to right, or top to bottom, whatever is in
// memory. Its inter-register enables (FE, EF) and the many other private
// registers a set-up writes (EB, 84-8F, 90, BC-BE, C3, C4, C9, E1, DF,
// F0-F3, 62-67, 70, 74, 98, FF...) are taken with their parameters and
// change nothing shown.
//
// The modules (1.28", 240 x 240 round): IPS glass on the whole memory, its
// columns running against the sources' power-on order, sub-pixels
// blue-green-red: upright with SS set (B6 00 20) and MADCTL BGR (08), or
// with MADCTL MX BGR (48) and SS clear; true colours under INVON. Only the
// circle inscribed in the square is glass: pixels whose centre lies outside
// it are never seen and show black in the picture.
#include <algorithm>

#include "sim/mipi.h"
#include "sim/models.h"

namespace sim {
namespace {

constexpr uint8_t DISPLAY_FUNCTION_CONTROL = 0xB6;
constexpr uint8_t SS = 0x20, GS = 0x40;

class GC9A01 final : public MipiController {
 public:
  using MipiController::MipiController;

 private:
  void privateParameter(uint8_t command, int n, uint8_t b) override {
    if (command != DISPLAY_FUNCTION_CONTROL || n != 2) return;
    sourcesReversed_ = (b & SS) != 0;
    gatesReversed_ = (b & GS) != 0;
  }
};

}  // namespace

ControllerPtr NewGC9A01(int width, int height) {
  MipiConfig cfg;
  cfg.Type = "gc9a01";
  cfg.Cols = cfg.Rows = 240;
  cfg.Width = std::clamp(width, 1, cfg.Cols);
  cfg.Height = std::clamp(height, 1, cfg.Rows);
  cfg.Col0 = (cfg.Cols - cfg.Width) / 2;
  cfg.Row0 = (cfg.Rows - cfg.Height) / 2;
  cfg.MirrorX = true;
  cfg.IPS = true;
  cfg.BGRPanel = true;
  cfg.Round = true;
  return std::make_shared<GC9A01>(std::move(cfg));
}

}  // namespace sim
