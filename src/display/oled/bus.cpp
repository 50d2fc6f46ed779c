#include "display/oled/bus.h"

#include <chrono>
#include <vector>

#include "base/text.h"
#include "display/options.h"

namespace oled {
namespace {

using hardware::Level;
using namespace std::chrono_literals;

const hardware::Frequency kDefaultFrequency = hardware::Frequency::KiloHertz(800);

}  // namespace

base::Result<BusPtr> NewBus(const config::Display& cfg, std::chrono::nanoseconds spiWait) {
  if (cfg.Bus.empty() || cfg.Bus.starts_with("i2c")) return newI2C(cfg);
  return newSPI(cfg, spiWait);
}

base::Result<BusPtr> newI2C(const config::Display& cfg) {
  auto addr = display::ParseI2CAddress(cfg.Address);
  if (!addr) return base::Fail(display::InvalidAttribute("I2C address", cfg.Address, addr.error()));
  auto bus = hardware::OpenI2C(cfg.Bus);
  if (!bus) {
    return base::Fail(base::WrapMessage(
        fmt::format("error opening I2C bus {}: {}", base::Quote(cfg.Bus), bus.error().Message()), bus.error()));
  }
  return BusPtr(std::make_unique<I2C>(*bus, *addr));
}

base::Status I2C::Halt() { return bus->Close(); }

std::string I2C::String() const { return "I\u00b2C"; }

base::Status I2C::Tx(std::span<const uint8_t> data, bool isCommand) { return transport_.Send(conn, data, isCommand); }

base::Result<BusPtr> newSPI(const config::Display& cfg, std::chrono::nanoseconds wait) {
  hardware::Frequency freq = kDefaultFrequency;
  if (!cfg.Freq.empty()) {
    auto f = hardware::ParseFrequency(cfg.Freq);
    if (!f) return base::Fail(f.error());
    freq = *f;
  }
  // All three lines are looked up before the port is touched.
  hardware::PinOutPtr pins[3];
  const std::pair<const char*, const std::string*> names[3] = {{"reset", &cfg.Reset}, {"dc", &cfg.DC}, {"cs", &cfg.CS}};
  for (int i = 0; i < 3; ++i) {
    auto pin = display::LookupPin(names[i].first, *names[i].second);
    if (!pin) return base::Fail(pin.error());
    pins[i] = *pin;
  }
  if (auto st = display::CheckPinRoles({{"dc", pins[1]}, {"reset", pins[0]}, {"cs", pins[2]}}); !st) {
    return base::Fail(st.error());
  }
  auto port = hardware::OpenSPI(cfg.Port);
  if (!port) {
    return base::Fail(base::WrapMessage(
        fmt::format("opening SPI port {} failed: {}", base::Quote(cfg.Port), port.error().Message()), port.error()));
  }
  // From here on a failure does not close the port: it closes as it goes away.
  auto conn = (*port)->Connect(freq, hardware::SPIMode::Mode0, 8);
  if (!conn) {
    return base::Fail(base::WrapMessage(
        fmt::format("connecting on SPI port {} failed: {}", base::Quote(cfg.Port), conn.error().Message()),
        conn.error()));
  }
  auto spi = std::make_unique<SPI>(pins[0], pins[1], pins[2], *port, *conn, wait);
  if (auto st = spi->reset(); !st) return base::Fail(st.error());
  return BusPtr(std::move(spi));
}

base::Status SPI::reset() {
  if (auto st = CS->Out(Level::Low); !st) return st;
  if (auto st = DC->Out(Level::Low); !st) return st;
  if (auto st = Reset->Out(Level::Low); !st) return st;
  if (auto st = Reset->Out(Level::High); !st) return st;
  hardware::Sleep(1ms);
  if (auto st = Reset->Out(Level::Low); !st) return st;
  hardware::Sleep(10ms);
  return Reset->Out(Level::High);
}

base::Status SPI::Halt() { return port->Close(); }

std::string SPI::String() const { return "SPI"; }

base::Status SPI::Tx(std::span<const uint8_t> data, bool isCommand) { return transport_.Send(*conn, data, isCommand); }

}  // namespace oled
