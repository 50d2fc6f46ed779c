// The text of hardware events, one line each, as the fake backend's
// transcripts and the simulated board's event log write them:
//
//   open i2c 1 | close i2c 1 | i2c 1 0x3c write 00 ae [read 12 34]
//   open spi 0.0 | connect spi 0.0 800kHz mode0 8bit | close spi 0.0
//   spi 0.0 write 01 02 [read 12 34]
//   gpio GPIO25 low | gpio GPIO25 high | gpio GPIO25 read high
//   wait 1ms | wait 100ns | wait 1.5ms
//
// An operation that failed carries " (failed)" at the end (Failed).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hardware/hardware.h"
#include "hardware/names.h"

namespace hardware::events {

// Go's duration text: "100ns", "2.5µs", "1ms", "1.5s", "0s".
std::string DurationText(std::chrono::nanoseconds d);

// Bytes as lower-case hexadecimal pairs separated by spaces: "00 ae d5".
std::string HexBytes(std::span<const uint8_t> b);

// "0.0" for bus 0, chip select 0.
std::string PortID(SPIPortID id);

std::string OpenI2C(int bus);
std::string CloseI2C(int bus);
// "i2c 1 0x3c write 00 ae", with " read .." when `r` is not empty.
std::string I2CTx(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<const uint8_t> r = {});

std::string OpenSPI(SPIPortID id);
std::string CloseSPI(SPIPortID id);
std::string ConnectSPI(SPIPortID id, Frequency f, SPIMode mode, int bits);
// "spi 0.0 write 01 02", with " read .." when `r` is not empty.
std::string SPITx(SPIPortID id, std::span<const uint8_t> w, std::span<const uint8_t> r = {});
// A transaction's event made before it ran (its write part), completed with
// " read .." when `r` is not empty.
std::string WithRead(std::string event, std::span<const uint8_t> r);

std::string PinOut(const std::string& name, Level l);
std::string PinRead(const std::string& name, Level l);

std::string Wait(std::chrono::nanoseconds d);

// The event of an operation that failed.
std::string Failed(std::string event);

}  // namespace hardware::events
