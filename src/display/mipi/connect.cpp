// From a display block to a connected port and the panel's lines.
#include <fmt/format.h>

#include "display/mipi/mipi.h"
#include "display/options.h"
#include "hardware/pin.h"

namespace mipi {
namespace {

// Keeps err as the cause, so callers can still match the underlying error while the message names
// the role, e.g. "invalid dc pin: ...".
base::Error pinError(std::string_view which, const base::Error& err) {
  return base::WrapMessage(fmt::format("invalid {} pin: {}", which, err.Message()), err);
}

// A null pin is logged as an empty string and is never dereferenced.
std::string pinText(const hardware::PinOutPtr& p) { return p ? p->String() : std::string(); }

}  // namespace

// Picks the message that fits the wire's limits. A fixed glass names its one size, a square memory
// gives one bound for both sides, and otherwise each side gets its own bound; e.g. 300x400 on a
// 240x320 wire reports both bounds.
base::Error InvalidSize(const Wire& wire, int w, int h) {
  if (wire.OnlyLargest) {
    return base::Errorf("invalid panel size {}x{}: {} modules are {}x{}", w, h, wire.Type, wire.MaxWidth,
                        wire.MaxHeight);
  }
  if (wire.MaxWidth == wire.MaxHeight) {
    return base::Errorf("invalid panel size {}x{}: each side must be from 1 to {}", w, h, wire.MaxWidth);
  }
  return base::Errorf("invalid panel size {}x{}: the width must be from 1 to {} and the height from 1 to {}", w, h,
                      wire.MaxWidth, wire.MaxHeight);
}

base::Result<Wiring> Connect(const config::Display& cfg, const Wire& wire) {
  Wiring out;
  out.Log = base::log::With({{"type", wire.Type}, {"name", cfg.Name}});

  auto size = display::ParseSize(cfg.Size, wire.DefaultWidth, wire.DefaultHeight);
  if (!size) return base::Fail(size.error());
  // 0 keeps the controller's default side; anything else must fit its memory.
  if (size->Width < 0 || size->Height < 0 || size->Width > wire.MaxWidth || size->Height > wire.MaxHeight) {
    return base::Fail(InvalidSize(wire, size->Width, size->Height));
  }
  // With OnlyLargest, each side that is given must equal the largest. A 0 still passes here, and
  // Configure later turns it into the default before checking again.
  if (wire.OnlyLargest &&
      ((size->Width != 0 && size->Width != wire.MaxWidth) || (size->Height != 0 && size->Height != wire.MaxHeight))) {
    return base::Fail(InvalidSize(wire, size->Width, size->Height));
  }
  out.Size = *size;
  auto rotation = display::ParseRotation(cfg.Rotate);
  if (!rotation) return base::Fail(rotation.error());
  out.Rotation = *rotation;
  // The wire's clock stands unless the wire reads `frequency` and the block sets it. A value that
  // does not parse fails the whole connection.
  hardware::Frequency freq = wire.Frequency;
  if (wire.ReadFrequency && !cfg.Freq.empty()) {
    auto f = hardware::ParseFrequency(cfg.Freq);
    if (!f) return base::Fail(f.error());  // "invalid frequency %q: ..."
    freq = *f;
  }

  out.Log.With({{"port", cfg.Port}}).Trace("opening SPI port");
  auto port = hardware::OpenSPI(cfg.Port);
  if (!port) return base::Fail(port.error());

  int bits = 8;
  // Only a not-found DC switches to 9-bit words and leaves out.DC unset. Any other lookup error is
  // fatal.
  if (auto pin = hardware::LookupPinOut(cfg.DC)) {
    out.DC = *pin;
  } else if (hardware::IsNotFound(pin.error())) {
    bits = 9;  // no data/command line: the controller's 3-wire serial mode
  } else {
    return base::Fail(pinError("dc", pin.error()));
  }
  // Reset has no fallback: Start drives this line on every bring-up, so it must resolve.
  auto reset = hardware::LookupPinOut(cfg.Reset);
  if (!reset) return base::Fail(pinError("reset", reset.error()));
  out.Reset = *reset;
  // A named chip select must exist, but the port's own chip select does the
  // selecting: the line is never driven.
  auto namedCS = hardware::LookupPinOut(cfg.CS);
  if (!namedCS && !hardware::IsNotFound(namedCS.error())) return base::Fail(pinError("cs", namedCS.error()));
  out.CS = hardware::InvalidPin();
  // BL is looked up unless the wire allows an empty `bl` and it is empty. In that case out.BL
  // stays unset and the device has no backlight line.
  if (!(wire.BacklightOptional && cfg.BL.empty())) {
    auto bl = hardware::LookupPinOut(cfg.BL);
    if (!bl) return base::Fail(pinError("bl", bl.error()));
    out.BL = *bl;
  }
  // The named chip select is passed here even though it is never driven, so the role check sees it
  // alongside dc, reset and bl.
  if (auto st = display::CheckPinRoles(
          {{"dc", out.DC}, {"reset", out.Reset}, {"cs", namedCS ? *namedCS : nullptr}, {"bl", out.BL}});
      !st) {
    return base::Fail(st.error());
  }

  out.Log
      .With({{"mode", "0"},
             {"bits", fmt::format("{}", bits)},
             {"pin_reset", pinText(out.Reset)},
             {"pin_dc", pinText(out.DC)},
             {"pin_cs", pinText(out.CS)},
             {"pin_bl", pinText(out.BL)}})
      .Debug("connecting on SPI port");
  // Always mode 0; `bits` is 9 only when the DC lookup found nothing.
  auto conn = (*port)->Connect(freq, hardware::SPIMode::Mode0, bits);
  if (!conn) return base::Fail(conn.error());
  out.Conn = *conn;
  return out;
}

}  // namespace mipi
