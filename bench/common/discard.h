// A machine whose buses, ports and pins accept every operation and discard
// the bytes, so a benchmark of a panel driver measures the driver's own work.
// Constructing a DiscardBoard installs it as the hardware backend until it is
// destroyed. Every I2C bus and SPI port name opens; every pin name exists.
#pragma once

#include <memory>

#include "hardware/hardware.h"

namespace bench {

class DiscardBoard {
 public:
  DiscardBoard();
  ~DiscardBoard();
  DiscardBoard(const DiscardBoard&) = delete;
  DiscardBoard& operator=(const DiscardBoard&) = delete;

  // Bytes written since the board was made, so a benchmark can show that the
  // driver really sent its frame.
  long long BytesWritten() const;

 private:
  std::shared_ptr<hardware::Backend> backend_;
  std::shared_ptr<hardware::Backend> previous_;
};

}  // namespace bench
