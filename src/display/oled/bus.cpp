/*
 * Opens the transport a display block asks for and brings the controller out of reset before
 * returning it. Open chooses I2C or SPI from the block's bus name. Each opener resolves its lines
 * through line, parses and checks the address or clock, opens the hardware, then runs pulse. Only
 * after that does it wrap the handles in an I2C or SPI object, whose Tx hands each transfer to its
 * Transport and whose Halt closes the bus or port.
 */
#include "display/oled/bus.h"

#include <chrono>
#include <vector>

#include "base/text.h"
#include "display/options.h"

namespace oled {
namespace {

using hardware::Level;
using namespace std::chrono_literals;

// The block's line `role` named by `name`, as the wiring needs it: null when
// it is not read, or optional and not named.
base::Result<hardware::PinOutPtr> line(Line need, std::string_view role, const std::string& name) {
  // Unread gives null even when the block names a pin. A Required line with an empty name still
  // goes to the lookup, so any refusal comes from there.
  if (need == Line::Unread || (need == Line::Optional && name.empty())) return hardware::PinOutPtr();
  return display::LookupPin(role, name);
}

// The RES# pulse; a line that is null is left alone.
base::Status pulse(ResetPulse form, const hardware::PinOutPtr& reset, const hardware::PinOutPtr& dc,
                   const hardware::PinOutPtr& cs) {
  if (!reset) return {};
  // The short form drives RES# only, ignoring dc and cs: about 20 us in all.
  if (form == ResetPulse::Low) {
    constexpr std::chrono::microseconds kHold{10};
    if (auto st = reset->Out(Level::Low); !st) return st;
    hardware::Sleep(kHold);
    if (auto st = reset->Out(Level::High); !st) return st;
    hardware::Sleep(kHold);
    return {};
  }
  // The long form lowers CS# and D/C# first when present; on I2C both are null, so only RES#
  // moves. It then runs low, high at once, 1 ms, low, 10 ms, high, for about 11 ms.
  if (cs) {
    if (auto st = cs->Out(Level::Low); !st) return st;
  }
  if (dc) {
    if (auto st = dc->Out(Level::Low); !st) return st;
  }
  if (auto st = reset->Out(Level::Low); !st) return st;
  if (auto st = reset->Out(Level::High); !st) return st;
  hardware::Sleep(1ms);
  if (auto st = reset->Out(Level::Low); !st) return st;
  hardware::Sleep(10ms);
  return reset->Out(Level::High);
}

}  // namespace

base::Result<BusPtr> Open(const config::Display& cfg, const Wiring& w) {
  // The test is case-sensitive: "" and "i2c-1" open I2C, while "I2C1" or "spi0" go to SPI.
  if (cfg.Bus.empty() || cfg.Bus.starts_with("i2c")) return OpenI2C(cfg, w);
  return OpenSPI(cfg, w);
}

base::Result<BusPtr> OpenI2C(const config::Display& cfg, const Wiring& w) {
  auto addr = display::ParseI2CAddress(cfg.Address);
  if (!addr) return base::Fail(display::InvalidAttribute("I2C address", cfg.Address, addr.error()));
  auto reset = line(w.ResetOnI2C, "reset", cfg.Reset);
  if (!reset) return base::Fail(reset.error());
  // The entry is built even when logging is off; only the calls that emit are guarded.
  const bool logs = !w.Log.empty();
  const auto entry = base::log::With(w.Log);
  if (logs) entry.With({{"bus", cfg.Bus}}).Debug("opening I2C bus");
  auto bus = hardware::OpenI2C(cfg.Bus);
  if (!bus) {
    if (logs) entry.With({{"bus", cfg.Bus}, base::log::ErrorField(bus.error())}).Warning("opening I2C bus failed");
    return base::Fail(base::WrapMessage(
        fmt::format("error opening I2C bus {}: {}", base::Quote(cfg.Bus), bus.error().Message()), bus.error()));
  }
  if (logs) {
    entry.With({{"i2c_bus", (*bus)->String()}, {"i2c_addr", fmt::format("{:#02x}", *addr)}}).Debug("starting display");
  }
  // From here on a failure does not close the bus: it closes as it goes away.
  if (auto st = pulse(w.Pulse, *reset, nullptr, nullptr); !st) return base::Fail(st.error());
  // The reset line is not kept; the I2C object holds only the bus and the device at addr.
  return BusPtr(std::make_unique<I2C>(*bus, *addr));
}

base::Status I2C::Halt() { return bus->Close(); }

std::string I2C::String() const { return "I\u00b2C"; }

base::Status I2C::Tx(std::span<const uint8_t> lead, std::span<const uint8_t> data, bool isCommand) {
  return transport_.Send(conn, lead, data, isCommand);
}

base::Result<BusPtr> OpenSPI(const config::Display& cfg, const Wiring& w) {
  hardware::Frequency freq = w.Frequency;
  // With no frequency in the block, or a fixed one, the wiring's clock is used, 800 kHz by
  // default.
  if (!w.FixedFrequency && !cfg.Freq.empty()) {
    auto f = hardware::ParseFrequency(cfg.Freq);
    if (!f) return base::Fail(f.error());
    freq = *f;
  }
  auto reset = line(w.Reset, "reset", cfg.Reset);
  if (!reset) return base::Fail(reset.error());
  auto dc = line(w.DC, "dc", cfg.DC);
  if (!dc) return base::Fail(dc.error());
  auto cs = line(w.CS, "cs", cfg.CS);
  if (!cs) return base::Fail(cs.error());
  // Absent lines go to the check as null entries.
  if (auto st = display::CheckPinRoles({{"dc", *dc}, {"reset", *reset}, {"cs", *cs}}); !st) {
    return base::Fail(st.error());
  }
  auto port = hardware::OpenSPI(cfg.Port);
  if (!port) {
    return base::Fail(base::WrapMessage(
        fmt::format("opening SPI port {} failed: {}", base::Quote(cfg.Port), port.error().Message()), port.error()));
  }
  // From here on a failure does not close the port: it closes as it goes away.
  // Without a data/command line the flag would travel as a ninth bit.
  auto conn = (*port)->Connect(freq, hardware::SPIMode::Mode0, *dc ? 8 : 9);
  if (!conn) {
    return base::Fail(base::WrapMessage(
        fmt::format("connecting on SPI port {} failed: {}", base::Quote(cfg.Port), conn.error().Message()),
        conn.error()));
  }
  if (auto st = pulse(w.Pulse, *reset, *dc, *cs); !st) return base::Fail(st.error());
  // ThreeWire reports true when dc is null, matching the 9-bit words connected above.
  return BusPtr(std::make_unique<SPI>(*reset, *dc, *cs, *port, *conn, w.Wait));
}

// Closing the port releases the bus; the pins are left at their last levels.
base::Status SPI::Halt() { return port->Close(); }

std::string SPI::String() const { return "SPI"; }

base::Status SPI::Tx(std::span<const uint8_t> lead, std::span<const uint8_t> data, bool isCommand) {
  return transport_.Send(*conn, lead, data, isCommand);
}

}  // namespace oled
