// The rests of a monochrome OLED panel, the same on every controller of the
// family: dim is the lowest contrast (81 00), off the display switched off
// (AE); waking returns to the set-up's contrast or switches the display on.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "display/display.h"
#include "display/oled/bus.h"

namespace oled {

using Rest = display::rester::Rest;

// Sends, through send (one command and its parameters a call), what takes
// the panel from the rest `current` back to awake and on to `next`;
// `contrast` is what the set-up sent. `current` follows what was sent: it
// is left awake when the second half fails. Nothing is sent when the rest
// is already `next`.
base::Status ChangeRest(Rest& current, Rest next, uint8_t contrast,
                        const std::function<base::Status(std::span<const uint8_t>)>& send);

// The halt of the page-refreshed panels: the display switched off (AE),
// then the bus released, even when the command fails; the first failure is
// returned. Off before the bus goes: a panel left lit shows its last
// picture until the power goes, and burns it in.
base::Status SwitchOffAndRelease(Bus& bus);

}  // namespace oled
