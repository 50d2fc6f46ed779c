#include "cmd/sondril-sim/wiring.h"

#include <algorithm>
#include <set>

#include "display/options.h"
#include "hardware/names.h"
#include "sim/models.h"

namespace sondril_sim {
namespace {

// The addresses SSD1306 and SH1106 modules can be strapped to; a module sits
// at the first one unless configured for the second.
constexpr uint16_t kOLEDAddresses[] = {0x3c, 0x3d};

bool isOLED(const std::string& type) { return type == "ssd1306" || type == "sh1106"; }

// The OLED drivers' transport rule: an empty bus, or one starting with
// exactly "i2c", is I2C; anything else is SPI.
bool onI2C(const config::Display& d) { return d.Bus.empty() || d.Bus.starts_with("i2c"); }

// The colour and grey panels beside the ST7789, all on SPI: their model and
// the size their driver drives for an empty size or a side given as 0.
struct ExtraModel {
  const char* type;
  int width, height;
  sim::ControllerPtr (*make)(int, int);
};
constexpr ExtraModel kExtraModels[] = {
    {"st7735", 128, 160, sim::NewST7735},
    {"ili9341", 240, 320, sim::NewILI9341},
    {"gc9a01", 240, 240, sim::NewGC9A01},
    {"ssd1322", 256, 64, sim::NewSSD1322},
};

sim::ControllerPtr model(const config::Display& d) {
  for (const ExtraModel& p : kExtraModels) {
    if (d.Type != p.type) continue;
    auto size = display::ParseSize(d.Size, p.width, p.height);
    display::Dimensions dim = size ? *size : display::Dimensions{p.width, p.height};
    return p.make(dim.Width != 0 ? dim.Width : p.width, dim.Height != 0 ? dim.Height : p.height);
  }
  const bool tft = d.Type == "st7789";
  auto size = display::ParseSize(d.Size, tft ? 240 : 128, tft ? 320 : 64);
  // A size the driver rejects never reaches the glass; the default stands in.
  display::Dimensions dim = size ? *size : display::Dimensions{tft ? 240 : 128, tft ? 320 : 64};
  // A side given as 0 is the one the driver drives: the ST7789 driver's
  // 240 for either side, the SH1106 driver's 128 for the width (it refuses a
  // height of 0, and the SSD1306 driver either).
  if (tft) {
    if (dim.Width == 0) dim.Width = 240;
    if (dim.Height == 0) dim.Height = 240;
  } else if (d.Type == "sh1106" && dim.Width == 0) {
    dim.Width = 128;
  }
  if (d.Type == "ssd1306") return sim::NewSSD1306(dim.Width, dim.Height);
  if (d.Type == "sh1106") return sim::NewSH1106(dim.Width, dim.Height);
  if (tft) return sim::NewST7789(dim.Width, dim.Height);
  return nullptr;
}

}  // namespace

std::vector<Panel> Wire(const config::Structure& cfg, sim::Board& board) {
  // What exists: the buses, ports and lines the configuration names, and
  // the usual first ones so that empty names find something.
  std::set<int> buses{1};
  std::set<hardware::SPIPortID> ports{{0, 0}};
  for (const config::Display& d : cfg.Display) {
    if (auto n = hardware::ParseI2CBusName(d.Bus)) buses.insert(*n);
    if (auto id = hardware::ParseSPIPortName(d.Port)) ports.insert(*id);
    for (const std::string* pin : {&d.DC, &d.Reset, &d.CS, &d.BL}) {
      if (!pin->empty()) board.AddPin(*pin);
    }
  }
  for (int n : buses) board.AddI2CBus(n);
  for (auto id : ports) board.AddSPIPort(id);

  std::vector<Panel> panels;
  for (const config::Display& d : cfg.Display) {
    sim::ControllerPtr c = model(d);
    if (!c) continue;
    panels.push_back({d.Name, d.Type, c, static_cast<size_t>(&d - cfg.Display.data())});
    if (!d.Reset.empty()) board.Wire(d.Reset, sim::Line::Reset, c);
    if (!d.BL.empty()) board.Wire(d.BL, sim::Line::Backlight, c);
    if (isOLED(d.Type) && onI2C(d)) {
      // A bus name the drivers cannot read finds no bus; the panel stays dark.
      auto bus = d.Bus.empty() ? std::optional<int>(*buses.begin()) : hardware::ParseI2CBusName(d.Bus);
      if (!bus) continue;
      // A module answers at the address it is strapped to; one configured at
      // any other address finds nobody there.
      uint16_t addr = kOLEDAddresses[0];
      if (auto a = display::ParseI2CAddress(d.Address)) {
        if (std::find(std::begin(kOLEDAddresses), std::end(kOLEDAddresses), *a) != std::end(kOLEDAddresses)) addr = *a;
      }
      board.AttachI2C(*bus, addr, c);
      continue;
    }
    auto port =
        d.Port.empty() ? std::optional<hardware::SPIPortID>(*ports.begin()) : hardware::ParseSPIPortName(d.Port);
    if (!port) continue;
    board.AttachSPI(*port, c);
    if (!d.DC.empty()) board.Wire(d.DC, sim::Line::DC, c);
    if (!d.CS.empty()) board.Wire(d.CS, sim::Line::CS, c);
  }
  return panels;
}

std::string SnapshotStem(const std::string& name) {
  static constexpr char kSuffix[] = "-halted";
  const bool endsHalted = name.ends_with(kSuffix);
  const size_t suffixDash = name.size() - (sizeof kSuffix - 1);
  if (name.empty()) return "%";  // no other name gives a lone "%"
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (plain && !(i == 0 && (c == '.' || c == '-')) && !(endsHalted && i == suffixDash)) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sondril_sim
