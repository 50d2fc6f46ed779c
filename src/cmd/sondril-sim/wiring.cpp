#include "cmd/sondril-sim/wiring.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "display/description.h"
#include "display/options.h"
#include "hardware/names.h"
#include "sim/controller.h"
#include "sim/models.h"

namespace sondril_sim {

base::Result<std::vector<Panel>> Wire(const config::Structure& cfg, sim::Board& board) {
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
    // An unknown type is the run loop's to report, as sondril reports it.
    const display::Description* desc = display::Describe(d.Type);
    if (desc == nullptr || desc->Bus == display::Transport::None) continue;
    const sim::ModelFactory model = sim::ModelOf(desc->Type);
    if (model == nullptr) {
      return base::Fail(base::Errorf("display {}: the simulator has no model of the controller of type {}",
                                     base::Quote(d.Name), base::Quote(desc->Type)));
    }
    const display::Dimensions glass = display::GlassSize(*desc, d);
    sim::ControllerPtr c = model(glass.Width, glass.Height);
    panels.push_back({d.Name, d.Type, c, static_cast<size_t>(&d - cfg.Display.data())});
    if (!d.Reset.empty()) board.Wire(d.Reset, sim::Line::Reset, c);
    if (!d.BL.empty()) board.Wire(d.BL, sim::Line::Backlight, c);
    if (display::OnI2C(*desc, d)) {
      // A bus name the drivers cannot read finds no bus; the panel stays dark.
      auto bus = d.Bus.empty() ? std::optional<int>(*buses.begin()) : hardware::ParseI2CBusName(d.Bus);
      if (!bus || desc->Addresses.empty()) continue;
      // A module answers at the address it is strapped to; one configured at
      // any other address finds nobody there.
      uint16_t addr = desc->Addresses.front();
      if (auto a = display::ParseI2CAddress(d.Address)) {
        if (std::find(desc->Addresses.begin(), desc->Addresses.end(), *a) != desc->Addresses.end()) addr = *a;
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
