/*
 * Checks the pure name helpers on sample /dev listings. Well-formed i2c-N and spidevB.C entries
 * are picked out and sorted numerically, and malformed ones are skipped. The empty name resolves
 * to the lowest entry, and a bus named explicitly is accepted even when it is not listed.
 */
#include <gtest/gtest.h>

#include "hardware/names.h"

namespace {

TEST(BusNames, DeviceListingsGiveSortedBusesAndPorts) {
  std::vector<std::string> dev{"i2c-10", "i2c-2", "i2c-", "i2c-x", "spidev1.0", "spidev0.1", "spidev0", "tty"};
  EXPECT_EQ(hardware::I2CBusesIn(dev), (std::vector<int>{2, 10}));
  EXPECT_EQ(hardware::SPIPortsIn(dev), (std::vector<hardware::SPIPortID>{{0, 1}, {1, 0}}));
}

TEST(BusNames, ResolvingPicksTheLowestForTheEmptyName) {
  EXPECT_EQ(*hardware::ResolveI2CBus("", {3, 1, 2}), 1);
  EXPECT_EQ(*hardware::ResolveI2CBus("i2c-7", {1}), 7) << "a named bus is opened even when not listed";
  EXPECT_EQ(*hardware::ResolveSPIPort("", {{1, 0}, {0, 1}}), (hardware::SPIPortID{0, 1}));
  EXPECT_FALSE(hardware::ResolveI2CBus("", {}));
  EXPECT_FALSE(hardware::ResolveSPIPort("", {}));
}

}  // namespace
