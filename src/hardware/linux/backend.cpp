/*
 * Builds the Linux backend on Kernel, Gpio and Clock objects passed in. I2C and SPI opens go
 * straight to the kernel-level helpers. GPIO lookups first need a one-time start-up: Init lists
 * /dev, sorts the gpiochip entries by number and has Lines scan them. The outcome is cached, so
 * later calls return it.
 */
#include "hardware/linux/backend.h"

#include <algorithm>
#include <optional>

namespace hardware::linux {
namespace {

// Paths of the GPIO chips in a /dev listing, by chip number.
std::vector<std::string> ChipPaths(const std::vector<std::string>& dev) {
  std::vector<std::pair<unsigned long, std::string>> chips;
  for (const auto& n : dev) {
    // Keeps only names made of "gpiochip" followed by one to six characters, all of them digits,
    // so stoul only ever sees a short run of digits.
    if (!n.starts_with("gpiochip") || n.size() == 8 || n.size() > 14) continue;
    if (!std::all_of(n.begin() + 8, n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    chips.emplace_back(std::stoul(n.substr(8)), "/dev/" + n);
  }
  // Sorting by chip number puts gpiochip2 before gpiochip10, which sorting the names as text would
  // not.
  std::sort(chips.begin(), chips.end());
  std::vector<std::string> paths;
  for (auto& c : chips) paths.push_back(std::move(c.second));
  return paths;
}

class Linux : public Backend {
 public:
  Linux(Kernel& kernel, Gpio& gpio, Clock& clock) : kernel_(kernel), clock_(clock), lines_(gpio) {}

  base::Status Init() override {
    // Start runs at most once; its result, success or failure, is kept and returned by every later
    // call.
    if (!init_) init_ = Start();
    return *init_;
  }

  base::Result<I2CBusPtr> OpenI2C(std::string_view name) override { return OpenI2CBus(kernel_, name); }

  base::Result<SPIPortPtr> OpenSPI(std::string_view name) override { return OpenSPIPort(kernel_, name); }

  PinPtr PinByName(std::string_view name) override {
    // A pin lookup runs start-up first and gives nullptr when start-up failed.
    if (!Init()) return nullptr;
    return lines_.ByName(name);
  }

  Clock& GetClock() override { return clock_; }

 private:
  base::Status Start() {
    auto dev = kernel_.ReadDir("/dev");
    if (!dev) return base::Fail(base::Wrap("hardware start-up", dev.error()));
    lines_.Scan(ChipPaths(*dev));
    return {};
  }

  Kernel& kernel_;
  Clock& clock_;
  Lines lines_;
  std::optional<base::Status> init_;
};

}  // namespace

std::shared_ptr<Backend> NewBackend() { return std::make_shared<Linux>(RealKernel(), RealGpio(), RealClock()); }

std::shared_ptr<Backend> NewBackend(Kernel& kernel, Gpio& gpio, Clock& clock) {
  return std::make_shared<Linux>(kernel, gpio, clock);
}

}  // namespace hardware::linux
