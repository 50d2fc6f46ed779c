#include "sim/models.h"

namespace sim {
namespace {

// The type names are the drivers' (src/display/<driver>/); the models are
// written from the data sheets, apart from the drivers.
constexpr Model kModels[] = {
    {"ssd1306", NewSSD1306},
    {"ssd1315", NewSSD1315},
    {"ssd1309", NewSSD1309},
    {"sh1106", NewSH1106},
    {"sh1107", NewSH1107},
    {"ssd1322", NewSSD1322},
    {"st7789", NewST7789},
    {"st7735", NewST7735},
    {"st7735-black", NewST7735Black},
    {"st7735-green", NewST7735Green},
    {"ili9341", NewILI9341},
    {"gc9a01", NewGC9A01},
};

}  // namespace

std::span<const Model> Models() { return kModels; }

ModelFactory ModelOf(std::string_view type) {
  for (const Model& m : kModels) {
    if (m.Type == type) return m.New;
  }
  return nullptr;
}

}  // namespace sim
