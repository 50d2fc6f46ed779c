// Parsers of the text attributes of a display block, and the output-pin lookup
// the panel drivers share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "base/error.h"
#include "hardware/hardware.h"

namespace display {

// The panel's orientation in quarter turns clockwise.
enum Rotation : uint8_t {
  NoRotation = 0,
  Rotate90 = 1,
  Rotate180 = 2,
  Rotate270 = 3,
};

// "", "no", "none": 0; "90", "cw", "right": 1; "180", "flip": 2; "270",
// "ccw", "left": 3; letter case ignored. Anything else: NoRotation and
// "invalid rotation %q" with the text as given.
base::Result<Rotation> ParseRotation(std::string_view s);

// A hexadecimal 16-bit address, with or without "0x"/"0X": "3c", "0x3C" and
// "3C" are all 0x3c, "60" is 0x60. Errors are the integer parser's:
// `parsing "zz": invalid syntax`, `parsing "10000": value out of range`.
base::Result<uint16_t> ParseI2CAddress(std::string_view addr);

struct Dimensions {
  int Width = 0;
  int Height = 0;
  bool operator==(const Dimensions&) const = default;
};

// "widthxheight" split at the first lower-case x; an omitted side takes its
// default ("x32", "96x"), the empty text gives both defaults. Signs are
// accepted and no range is checked.
base::Result<Dimensions> ParseSize(std::string_view size, int defaultWidth, int defaultHeight);

// An attribute's value refused for `cause`: "invalid <attr> %q: <cause>",
// wrapping the cause.
base::Error InvalidAttribute(std::string_view attr, std::string_view value, const base::Error& cause);

// The one pin lookup of the drivers: the GPIO pin `name` as an output pin;
// "invalid GPIO pin %q: not found" when the registry has no such pin or gives
// its invalid pin, wrapping hardware::PinNotFound (an empty name:
// hardware::IsNotFound).
base::Result<hardware::PinOutPtr> LookupPinOut(std::string_view name);

// LookupPinOut for the line of `role` ("dc", "reset", ...), its failure
// wrapped as "invalid <role> pin %q: invalid GPIO pin %q: not found".
base::Result<hardware::PinOutPtr> LookupPin(std::string_view role, std::string_view name);

// A GPIO line and the role a driver gives it ("dc", "reset", "cs", "bl").
struct PinRole {
  std::string_view Role;
  hardware::PinOutPtr Pin;  // null or the invalid pin: no line
};

// Refuses one line in two roles, which leaves a panel dark: "pin %s used as
// both %s and %s" with the pin's name and the two roles in the order given.
// Lines are the same when their pins carry the same name.
base::Status CheckPinRoles(std::span<const PinRole> roles);
inline base::Status CheckPinRoles(std::initializer_list<PinRole> roles) {
  return CheckPinRoles(std::span<const PinRole>(roles.begin(), roles.size()));
}

}  // namespace display
