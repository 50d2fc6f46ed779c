// The simulated board's knob: one simulated device for the configuration's
// `input` blocks, driven by the keys of the terminal (--show) and by the
// lines of a file or FIFO (--input), instead of the kernel's devices.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "config/structure.h"
#include "input/source.h"

namespace sondril_sim {

struct KnobOptions {
  // A file or FIFO of lines "cw", "ccw", "click", "hold", "wait 200ms"; an
  // event may name its input ("click knob"), else it goes to the first
  // one. Empty: none.
  std::string script;
  // Read the terminal's keys: → turns clockwise, ← counter-clockwise,
  // Enter clicks, h holds.
  bool keys = false;
  // Called for the Tab key (with `keys`): the terminal shows the next panel.
  std::function<void()> nextPanel;
};

// The keys, as the help text and the demo tell them.
inline constexpr const char* kKnobKeys = "→ and ← turn the knob, Enter clicks, h holds";

base::Result<std::unique_ptr<input::Source>> MakeKnob(std::span<const config::Input> inputs, input::Callbacks callbacks,
                                                      const KnobOptions& options);

}  // namespace sondril_sim
