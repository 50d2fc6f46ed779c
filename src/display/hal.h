// A controller-neutral layer under monochrome panel drivers that keep their
// own frame buffer and send it whole: reset pulse, command and data writes.
// It stands apart from the Display contract and the driver registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "display/oled/bus.h"
#include "hardware/freq.h"
#include "hardware/hardware.h"

namespace display {

// The bytes and lines of one monochrome panel.
class MonochromeDisplay {
 public:
  virtual ~MonochromeDisplay() = default;
  // Ends a group of transfers.
  virtual base::Status EndTransfer() = 0;
  // Releases the panel.
  virtual base::Status Halt() = 0;
  // Brings the controller out of reset.
  virtual base::Status Init() = 0;
  // Sets the reset line to the given level (true: high).
  virtual base::Status Reset(bool on) = 0;
  // Sends controller command bytes.
  virtual base::Status SendCommand(std::span<const uint8_t> data) = 0;
  // Sends display data bytes.
  virtual base::Status SendData(std::span<const uint8_t> data) = 0;
  // Begins a group of transfers.
  virtual base::Status StartTransfer() = 0;
};

// Timing and geometry of a panel. The I2C layer uses Reset, ResetPulseWidth
// and ResetWait, drivers Width and Height; the rest describes panels on
// parallel or SPI buses and is carried along.
struct MonochromeDisplayInfo {
  hardware::PinOutPtr DC;     // data/command line; null when absent
  hardware::PinOutPtr Reset;  // controller reset line; null when absent
  std::chrono::nanoseconds ResetPulseWidth{0};
  std::chrono::nanoseconds ResetWait{0};
  std::chrono::nanoseconds PreChipEnableWait{0};
  std::chrono::nanoseconds PostChipEnableWait{0};
  std::chrono::nanoseconds DataSetupTime{0};
  std::chrono::nanoseconds WritePulseWidth{0};
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint16_t XOffset = 0;
  uint16_t YOffset = 0;
  hardware::Frequency Speed;
};

// A panel on the OLED panel bus over I2C (oled::I2C): every command or data
// block is one write transaction led by the control byte 0x00 (commands) or
// 0x40 (display data).
class ssd13xxDisplay final : public MonochromeDisplay {
 public:
  ssd13xxDisplay(const hardware::I2CDev& conn, MonochromeDisplayInfo info)
      : bus(conn.Bus(), conn.Addr()), info(std::move(info)) {}

  base::Status EndTransfer() override { return {}; }
  // Succeeds without sending anything: the bus belongs to the caller and the
  // panel keeps showing its last picture.
  base::Status Halt() override { return {}; }
  // The reset pulse: high, low, high, each level held ResetPulseWidth, then
  // ResetWait. Without a reset line only the waits remain.
  base::Status Init() override;
  // Drives the reset line when there is one; succeeds otherwise.
  base::Status Reset(bool on) override;
  base::Status SendCommand(std::span<const uint8_t> data) override { return bus.Tx(data, true); }
  base::Status SendData(std::span<const uint8_t> data) override { return bus.Tx(data, false); }
  base::Status StartTransfer() override { return {}; }

  // Never halted here: the I2C bus belongs to the caller.
  oled::I2C bus;
  MonochromeDisplayInfo info;
};

// Stores the connection and its own copy of info; sends nothing.
std::unique_ptr<ssd13xxDisplay> NewSSD13xxDisplay(hardware::I2CDev conn, MonochromeDisplayInfo info);

}  // namespace display
