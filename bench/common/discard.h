// The benchmarks' machine: an emulated board (hardware/emulated/board.h)
// whose far end acknowledges every transfer, discards the bytes and keeps no
// log, so a benchmark of a panel driver measures the driver's own work.
// Constructing a DiscardBoard installs it as the hardware backend until it is
// destroyed. It offers only what a benchmark wires its panel to:
//
//   bench::DiscardBoard board;
//   board.AddSPIPort(0, 0).AddPins({"GPIO24", "GPIO25", "GPIO18"});  // D/C, reset, backlight
//
// Reads give zeros, and a pin reads the level it was driven to.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "hardware/emulated/board.h"

namespace bench {

struct Discard;

class DiscardBoard {
 public:
  DiscardBoard();
  ~DiscardBoard();
  DiscardBoard(const DiscardBoard&) = delete;
  DiscardBoard& operator=(const DiscardBoard&) = delete;

  DiscardBoard& AddI2CBus(int number);
  DiscardBoard& AddSPIPort(int bus, int cs);
  DiscardBoard& AddPins(std::initializer_list<const char*> names);

  // Bytes written since the board was made, so a benchmark can show that the
  // driver really sent its frame.
  long long BytesWritten() const;

 private:
  std::shared_ptr<Discard> far_;
  hardware::emulated::Board board_;
};

}  // namespace bench
