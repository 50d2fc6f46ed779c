// What the kernel's i2c-dev and spidev refuse, and the words they refuse it
// with, written once for the backends that stand in for them: the fake board
// of the unit tests and the simulated board. Each check returns the error
// the kernel's refusal becomes, or nothing when the operation goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "hardware/freq.h"
#include "hardware/hardware.h"

namespace hardware::emulated {

// A write or read on I2C bus number `bus` at `addr`. The bus is named only in
// an error, so a transaction that goes through formats nothing.
std::optional<base::Error> I2CTx(int bus, bool closed, uint16_t addr);
// Closing bus `bus`.
std::optional<base::Error> I2CClose(const std::string& bus, bool closed);
// Connecting on port `port` (its String()): one connection a port, modes 0
// to 3, words of 1 to 32 bits, a clock that fits the kernel's 32 bits.
std::optional<base::Error> SPIConnect(const std::string& port, bool closed, bool connected, Frequency f, SPIMode mode,
                                      int bits);
// Closing port `port`.
std::optional<base::Error> SPIClose(const std::string& port, bool closed);
// A transfer on connection `conn` (its String()) of `bits`-bit words:
// full-duplex reads as long as the write, and words over 8 bits travel as
// 16-bit units, so their transfers are an even number of bytes.
std::optional<base::Error> SPITx(const std::string& conn, bool portClosed, int bits, size_t written, size_t read);

}  // namespace hardware::emulated
