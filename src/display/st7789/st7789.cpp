// The "st7789" display type: from a display block to a configured panel.
#include "display/st7789/st7789.h"

#include <fmt/format.h>

#include "display/description.h"
#include "display/options.h"
#include "hardware/pin.h"
#include "sim/models.h"

namespace st7789 {
namespace {

const hardware::Frequency kFrequency = hardware::Frequency::MegaHertz(75);

base::Error pinError(std::string_view which, const base::Error& err) {
  return base::WrapMessage(fmt::format("invalid {} pin: {}", which, err.Message()), err);
}

std::string pinText(const hardware::PinOutPtr& p) { return p ? p->String() : std::string(); }

constexpr display::Dimensions kSizes[] = {{240, 320}, {240, 240}, {240, 280}, {172, 320}, {170, 320}, {135, 240}};
constexpr std::string_view kReads[] = {"size", "port", "rotate", "reset", "dc", "cs", "bl"};

const display::Description kDescription{
    .Type = "st7789",
    .DefaultSize = {240, 320},
    .ZeroSide = {240, 240},
    .Sizes = kSizes,
    .Reads = kReads,
    .Bus = display::Transport::SPI,
    .New = newDisplay,
    .Model = sim::NewST7789,
};
const display::Registration registration{kDescription};

}  // namespace

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) {
  const base::log::Entry entry = base::log::With({{"type", "st7789"}, {"name", cfg.Name}});

  auto size = display::ParseSize(cfg.Size, kDescription.DefaultSize.Width, kDescription.DefaultSize.Height);
  if (!size) return base::Fail(size.error());
  // 0 keeps the controller's default side; anything else must fit its memory.
  if (size->Width < 0 || size->Height < 0 || size->Width > kMaxSide || size->Height > kMaxSide) {
    return base::Fail(invalidSize(size->Width, size->Height));
  }
  auto rotation = display::ParseRotation(cfg.Rotate);
  if (!rotation) return base::Fail(rotation.error());

  entry.With({{"port", cfg.Port}}).Trace("opening SPI port");
  auto port = hardware::OpenSPI(cfg.Port);
  if (!port) return base::Fail(port.error());

  hardware::PinOutPtr dc;
  int bits = 8;
  if (auto pin = hardware::LookupPinOut(cfg.DC)) {
    dc = *pin;
  } else if (hardware::IsNotFound(pin.error())) {
    bits = 9;  // no data/command line: the controller's 3-wire serial mode
  } else {
    return base::Fail(pinError("dc", pin.error()));
  }
  auto reset = hardware::LookupPinOut(cfg.Reset);
  if (!reset) return base::Fail(pinError("reset", reset.error()));
  // A named chip select must exist, but the port's own chip select does the
  // selecting: the line is never driven.
  auto namedCS = hardware::LookupPinOut(cfg.CS);
  if (!namedCS && !hardware::IsNotFound(namedCS.error())) return base::Fail(pinError("cs", namedCS.error()));
  const hardware::PinOutPtr cs = hardware::InvalidPin();
  auto bl = hardware::LookupPinOut(cfg.BL);
  if (!bl) return base::Fail(pinError("bl", bl.error()));
  if (auto st =
          display::CheckPinRoles({{"dc", dc}, {"reset", *reset}, {"cs", namedCS ? *namedCS : nullptr}, {"bl", *bl}});
      !st) {
    return base::Fail(st.error());
  }

  entry
      .With({{"mode", "0"},
             {"bits", fmt::format("{}", bits)},
             {"pin_reset", pinText(*reset)},
             {"pin_dc", pinText(dc)},
             {"pin_cs", pinText(cs)},
             {"pin_bl", pinText(*bl)}})
      .Debug("connecting on SPI port");
  auto conn = (*port)->Connect(kFrequency, hardware::SPIMode::Mode0, bits);
  if (!conn) return base::Fail(conn.error());

  auto dev = New<pixel::RGB565BE>(*conn, *reset, dc, cs, *bl);
  dev->log = entry;
  Config c;
  c.Width = int16_t(size->Width);
  c.Height = int16_t(size->Height);
  c.Rotation = *rotation;
  c.Glass = ModuleOffsets(c.Width != 0 ? c.Width : 240, c.Height != 0 ? c.Height : 240);
  if (auto st = dev->Configure(c); !st) return base::Fail(st.error());
  return display::DisplayPtr(dev);
}

}  // namespace st7789
