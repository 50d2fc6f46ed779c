/*
 * Frames one block for an OLED controller. On I2C the control byte, the lead and the bytes are
 * joined in the reused frame_ and sent as one write. On SPI chip select is raised, the optional
 * wait passes, DC is set low for commands or high for data, chip select is dropped, the block
 * goes, and chip select is raised again. Any failing pin or transfer returns at once.
 */
#include "display/oled/transport.h"

namespace oled {

base::Status Transport::Send(hardware::Conn& conn, std::span<const uint8_t> lead, std::span<const uint8_t> bytes,
                             bool isCommand) {
  if (!spi_) {
    frame_.assign(1, isCommand ? kI2CCommand : kI2CData);
    frame_.insert(frame_.end(), lead.begin(), lead.end());
    frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    return conn.Tx(frame_, {});
  }
  if (opts_.CS) {
    if (auto st = opts_.CS->Out(hardware::Level::High); !st) return st;
  }
  if (opts_.Wait.count() > 0) hardware::Sleep(opts_.Wait);
  if (opts_.DC) {
    if (auto st = opts_.DC->Out(isCommand ? hardware::Level::Low : hardware::Level::High); !st) return st;
  }
  if (opts_.CS) {
    if (auto st = opts_.CS->Out(hardware::Level::Low); !st) return st;
  }
  // Without a lead the caller's bytes are sent as they are, with no copy into frame_.
  std::span<const uint8_t> block = bytes;
  if (!lead.empty()) {
    frame_.assign(lead.begin(), lead.end());
    frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    block = frame_;
  }
  if (auto st = conn.Tx(block, {}); !st) return st;
  if (opts_.CS) return opts_.CS->Out(hardware::Level::High);
  return {};
}

}  // namespace oled
