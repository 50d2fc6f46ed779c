// The Linux backend: i2c-dev, spidev and GPIO character devices (libgpiod).
#pragma once

#include <memory>

#include "hardware/hardware.h"
#include "hardware/linux/gpio.h"
#include "hardware/linux/kernel.h"

// GNU dialects of C++ predefine `linux` as a macro; the project builds as ISO
// C++, where the name is free for this namespace.
#ifdef linux
#error "build as ISO C++ (-std=c++23, CMAKE_CXX_EXTENSIONS OFF): GNU dialects define the macro linux"
#endif

namespace hardware::linux {

// Where the spidev driver publishes its largest transfer; 4096 when absent.
inline constexpr const char* kSPIBufsizPath = "/sys/module/spidev/parameters/bufsiz";
inline constexpr uint32_t kDefaultSPIBufsiz = 4096;

// The GPIO consumer name lines are requested with.
inline constexpr const char* kConsumer = "sondril";

// The backend on the real kernel, libgpiod and the real clock.
std::shared_ptr<Backend> NewBackend();

// The backend on the given seams, which must outlive it (tests).
std::shared_ptr<Backend> NewBackend(Kernel& kernel, Gpio& gpio, Clock& clock);

// The monotonic clock. Sleep waits until an absolute deadline with
// clock_nanosleep, and spins on the clock for waits too short for the
// scheduler (below 50 µs), so nanosecond waits are neither lost nor stretched
// to a scheduler tick.
Clock& RealClock();

// Opens I2C bus `name` (names: see hardware::OpenI2C).
base::Result<I2CBusPtr> OpenI2CBus(Kernel& kernel, std::string_view name);

// Opens SPI port `name` (names: see hardware::OpenSPI); transfers are split at
// the spidev buffer size.
base::Result<SPIPortPtr> OpenSPIPort(Kernel& kernel, std::string_view name);

// The GPIO lines of the machine's chips, looked up by name.
class Lines {
 public:
  explicit Lines(Gpio& gpio) : gpio_(gpio) {}
  // Opens every chip in `paths` (in this order); a chip that cannot be opened
  // is logged and skipped.
  void Scan(const std::vector<std::string>& paths);
  // A line by the kernel's name, or "GPIO<n>" / "<n>" for offset n of the
  // main chip (the one with the most lines; the first of those). The same
  // line gives the same pin whatever name found it.
  PinPtr ByName(std::string_view name);

 private:
  PinPtr PinFor(size_t chip, unsigned offset);

  Gpio& gpio_;
  std::vector<ChipInfo> chips_;
  std::vector<std::vector<PinPtr>> pins_;  // by chip, then offset; made on first lookup
};

}  // namespace hardware::linux
