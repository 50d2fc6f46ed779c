/*
 * Checks, without touching any device, what i2c-dev and spidev would refuse of an I2C transaction,
 * an I2C or SPI close, an SPI connect and an SPI transfer. Each check tests its conditions in a
 * fixed order and returns the first refusal's error, or nothing when the operation may go through.
 */
#include "hardware/emulated.h"

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "hardware/names.h"

namespace hardware::emulated {

std::optional<base::Error> I2CTx(int bus, bool closed, uint16_t addr) {
  // The common case returns before any text is built; only a refusal pays for formatting the bus
  // name and address.
  if (!closed && addr <= 0x3ff) return std::nullopt;
  const std::string dev = I2CBusText(bus) + "(" + base::Hex(addr) + ")";
  // A closed bus wins over a bad address: address 0x400 on a closed bus reports "bus closed".
  if (closed) return base::Errorf("{}: bus closed", dev);
  return base::Errorf("{}: not a 7-bit or 10-bit address", dev);
}

std::optional<base::Error> I2CClose(const std::string& bus, bool closed) {
  if (closed) return base::Errorf("{}: already closed", bus);
  return std::nullopt;
}

std::optional<base::Error> SPIConnect(const std::string& port, bool closed, bool connected, Frequency f, SPIMode mode,
                                      int bits) {
  if (closed) return base::Errorf("{}: port closed", port);
  if (connected) return base::Errorf("{}: already connected", port);
  const int m = static_cast<int>(mode);
  // The mode is tested as an int so that a value cast into SPIMode outside 0 to 3 is caught.
  if (m < 0 || m > 3) return base::Errorf("{}: invalid SPI mode {}", port, m);
  if (bits < 1 || bits > 32) return base::Errorf("{}: invalid word size of {} bits", port, bits);
  if (f.Hertz() <= 0 || f.Hertz() > std::numeric_limits<uint32_t>::max()) {
    return base::Errorf("{}: clock frequency {} out of range", port, f.String());
  }
  return std::nullopt;
}

std::optional<base::Error> SPIClose(const std::string& port, bool closed) {
  if (closed) return base::Errorf("{}: already closed", port);
  return std::nullopt;
}

std::optional<base::Error> SPITx(const std::string& conn, bool portClosed, int bits, size_t written, size_t read) {
  if (portClosed) return base::Errorf("{}: port closed", conn);
  if (read != 0 && read != written) {
    return base::Errorf("{}: full-duplex transfer of {} bytes written and {} read", conn, written, read);
  }
  // spidev takes words of 9 to 16 bits as 16-bit units, longer ones as
  // 32-bit units, and refuses a partial one.
  const size_t unit = bits > 16 ? 4 : bits > 8 ? 2 : 1;
  // For example, 12-bit words give a unit of 2, so a 3-byte write fails with EINVAL; 24-bit words
  // give 4, so 6 bytes fail and 8 pass.
  if (written % unit != 0) return base::Wrap(conn, base::MakeSyscallError("ioctl SPI_IOC_MESSAGE", EINVAL));
  return std::nullopt;
}

}  // namespace hardware::emulated
