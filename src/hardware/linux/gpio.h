// The seam between the Linux backend and libgpiod (v1): chips are opened and
// lines requested through Gpio, which tests replace with a fake.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace hardware::linux {

struct ChipInfo {
  std::string path;                // "/dev/gpiochip0"
  std::string name;                // "gpiochip0"
  std::string label;               // "pinctrl-bcm2711"
  std::vector<std::string> lines;  // line names by offset; "" for unnamed lines
};

class Gpio {
 public:
  virtual ~Gpio() = default;
  // Opens a chip, which then stays open, and reads its line names.
  virtual base::Result<ChipInfo> OpenChip(const std::string& path) = 0;
  // Requests line `offset` of an opened chip as an output driven to `value`,
  // or as an input; gives a handle for the calls below.
  virtual base::Result<int> RequestOutput(const std::string& path, unsigned offset, const std::string& consumer,
                                          int value) = 0;
  virtual base::Result<int> RequestInput(const std::string& path, unsigned offset, const std::string& consumer) = 0;
  virtual base::Status SetValue(int handle, int value) = 0;
  virtual base::Result<int> GetValue(int handle) = 0;
  virtual void Release(int handle) = 0;
};

// libgpiod.
Gpio& RealGpio();

}  // namespace hardware::linux
