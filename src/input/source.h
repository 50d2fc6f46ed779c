// Where the front end's input events come from, as its event loop sees it:
// descriptors to watch, a deadline, and calls that pass what is due to the
// callbacks the source was made with. The kernel's devices (Inputs) are one;
// the simulated board's knob is another.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "input/decoder.h"

namespace input {

struct Callbacks {
  std::function<void(const std::string& input, Event event)> event;
  std::function<void(int fd, bool on)> watch;  // optional
};

class Source {
 public:
  virtual ~Source() = default;
  // The descriptors to watch for reading now; `watch` reports changes.
  virtual std::vector<int> Fds() const = 0;
  // `fd` is readable (or reports an error or hang-up).
  virtual void Ready(int fd, Clock::time_point now) = 0;
  // When Expire must run next, or Clock::time_point::max().
  virtual Clock::time_point NextDeadline() const = 0;
  virtual void Expire(Clock::time_point now) = 0;
};

// Makes the source of the configuration's `input` blocks; its errors are
// configuration errors that name the input.
using SourceFactory = std::function<base::Result<std::unique_ptr<Source>>(std::span<const config::Input>, Callbacks)>;

}  // namespace input
