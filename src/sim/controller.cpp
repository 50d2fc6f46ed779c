#include "sim/controller.h"

namespace sim {

bool Controller::I2CWrite(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t control = bytes[i++];
    const bool data = (control & 0x40) != 0;
    if ((control & 0x80) != 0) {
      // Co set: one byte, then another control byte.
      if (i < bytes.size()) Write(bytes.subspan(i, 1), data);
      ++i;
      continue;
    }
    // Co clear: everything up to the stop condition.
    Write(bytes.subspan(i), data);
    break;
  }
  return true;
}

void Controller::Write9(std::span<const uint16_t> words) {
  for (uint16_t w : words) {
    const uint8_t b = uint8_t(w & 0xFF);
    Write(std::span<const uint8_t>(&b, 1), (w & 0x100) != 0);
  }
}

void Controller::Read(std::span<uint8_t> out) {
  for (uint8_t& b : out) b = 0;
}

}  // namespace sim
