/*
 * Moves a panel between its rests and halts it, each through a path the caller supplies.
 * ChangeRest always passes through awake: it undoes the current rest, then applies the next one.
 * For example, going from Dim to Off sends 81 with the set-up's contrast, then AE.
 * SwitchOffAndRelease sends display-off before it releases the bus.
 */
#include "display/oled/rest.h"

#include "display/oled/commands.h"

namespace oled {

base::Status ChangeRest(Rest& current, Rest next, uint8_t contrast,
                        const std::function<base::Status(std::span<const uint8_t>)>& send) {
  if (next == current) return {};
  // From Awake the first half sends nothing, so Awake to Dim is the single pair 81 00.
  if (current == Rest::Dim) {
    const uint8_t wake[] = {cmd::SetContrastControl, contrast};
    if (auto st = send(wake); !st) return st;
  } else if (current == Rest::Off) {
    const uint8_t on[] = {cmd::SetDisplayOn};
    if (auto st = send(on); !st) return st;
  }
  current = Rest::Awake;
  if (next == Rest::Dim) {
    const uint8_t dim[] = {cmd::SetContrastControl, 0x00};
    if (auto st = send(dim); !st) return st;
  } else if (next == Rest::Off) {
    const uint8_t off[] = {cmd::SetDisplayOff};
    if (auto st = send(off); !st) return st;
  }
  current = next;
  return {};
}

base::Status SwitchOffAndRelease(Bus& bus) {
  const uint8_t off[] = {cmd::SetDisplayOff};
  base::Status st = bus.Tx(off, true);
  base::Status released = bus.Halt();
  if (!st) return st;
  return released;
}

}  // namespace oled
