// Sitronix ST7789V: 240 x 320 colour TFT controller on its serial interface.
//
// Modelled from the data sheet's system command table: the MIPI DCS command
// set the colour controllers share (sim/mipi.h), and of its own commands
// RAMCTRL (B0), whose second parameter's bit 3 takes 16-bit pixels low byte
// first. Its modules' glass is IPS and wired to a window of the memory
// without mirroring; it answers its ID reads and the scan line.
#include <algorithm>

#include "sim/mipi.h"
#include "sim/models.h"

namespace sim {
namespace {

constexpr int kCols = 240;
constexpr int kRows = 320;

constexpr uint8_t RAMCTRL = 0xB0;
constexpr uint8_t RAMCTRL_ENDIAN = 0x08;

class ST7789 final : public MipiController {
 public:
  using MipiController::MipiController;

 private:
  void privateParameter(uint8_t command, int n, uint8_t b) override {
    if (command == RAMCTRL && n == 2) littleEndian_ = (b & RAMCTRL_ENDIAN) != 0;
  }
};

}  // namespace

ControllerPtr NewST7789(int width, int height) {
  MipiConfig cfg;
  cfg.Type = "st7789";
  cfg.Cols = kCols;
  cfg.Rows = kRows;
  cfg.Width = std::clamp(width, 1, kCols);
  cfg.Height = std::clamp(height, 1, kRows);
  // Modules show a window of the memory: 240 x 240 its top rows, the
  // narrower or shorter ones its middle (135 x 240: columns 52 to 186, rows
  // 40 to 279).
  cfg.Col0 = (kCols - cfg.Width) / 2;
  cfg.Row0 = cfg.Width == kCols && cfg.Height == kCols ? 0 : (kRows - cfg.Height) / 2;
  cfg.IPS = true;
  cfg.FrameLines = kRows + 12 + 12;  // the back and front porches at power-on
  // The ID bytes of the ST7789V: manufacturer, driver version, driver.
  cfg.IDs = {{0x04, {0x85, 0x85, 0x52}}, {0xDA, {0x85}}, {0xDB, {0x85}}, {0xDC, {0x52}}};
  return std::make_shared<ST7789>(std::move(cfg));
}

}  // namespace sim
