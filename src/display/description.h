// What a display type is, said once: the driver folder's record that the
// registry, the simulated board's wiring, the registration tests and the
// documents' table of types all read. The simulator keeps the controller models
// of the types in a table of its own (sim/models.h): nothing here reaches it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/structure.h"
#include "display/display.h"
#include "display/options.h"

namespace display {

// How a display type reaches its panel.
enum class Transport : uint8_t {
  None,      // no panel of its own: the terminal, displays made of others
  I2COrSPI,  // I2C when `bus` is empty or starts with exactly "i2c", SPI on `port` otherwise
  SPI,       // SPI on `port`
};

struct Description {
  std::string_view Type{};                      // the `type` of a display block
  std::span<const std::string_view> Aliases{};  // further type names for the same driver
  Dimensions DefaultSize{};                     // a side the `size` omits; 0: no default
  Dimensions ZeroSide{};                        // what a side of 0 drives; 0: nothing
  std::span<const Dimensions> Sizes{};          // the sizes modules are sold in; empty: no panel
  std::span<const std::string_view> Reads{};    // the attributes besides name and type
  Transport Bus = Transport::None;
  std::span<const uint16_t> Addresses{};  // I2C addresses modules are strapped to, usual first
  Factory New{};
};

// True when a block of a type with this transport rule is on I2C.
bool OnI2C(const Description& d, const config::Display& cfg);

// The glass a block asks for: its size with the type's defaults, zero sides
// as the driver drives them, the default size when the text is unreadable.
Dimensions GlassSize(const Description& d, const config::Display& cfg);

// Every registered description in registration order.
std::vector<const Description*> Descriptions();

// The description that has `type` as its name or one of its aliases.
const Description* Describe(std::string_view type);

// Enters the description's driver (what display::Registration{d} does) under its type name and aliases; aborts
// as Register does when a name is taken. The description must outlive the
// process's use of the registry (a static object in the driver's folder).
void Register(const Description& d);

}  // namespace display
