// The controllers driven as the SSD1306 is, on the fake board: their set-up
// differs from the SSD1306's only where their row of the family table says.
#include <gtest/gtest.h>

#include <string>

#include "display/oled/windowed.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::Transcript;

config::Display block(std::string size, std::string bus = "", std::string reset = "") {
  config::Display d;
  d.Reset = std::move(reset);
  d.Name = "oled";
  d.Size = std::move(size);
  d.Bus = std::move(bus);
  d.Address = "3c";
  d.Port = "0.0";
  d.DC = "GPIO24";
  return d;
}

TEST(OLEDFamily, SSD1315AndSSD1309SetUp) {
  struct Case {
    const oled::Variant* v;
    config::Display cfg;
    Transcript want;
  } cases[] = {
      // As the SSD1306, charge pump (8d 14) and all.
      {&oled::SSD1315,
       block(""),
       {"open i2c 1",
        "i2c 1 0x3c write 00 ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 3f 20 00 21 00 7f 22 "
        "00 07 af"}},
      // No charge pump: the panel has its own supply.
      {&oled::SSD1309,
       block("128x64"),
       {"open i2c 1",
        "i2c 1 0x3c write 00 ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 d9 f1 db 40 2e a8 3f 20 00 21 00 7f 22 00 07 "
        "af"}},
      // The 2.42" modules on I2C keep RES# on their header: pulsed before the
      // set-up, as on SPI (low, 10 us, high, 10 us).
      {&oled::SSD1309,
       block("128x64", "i2c1", "GPIO25"),
       {"open i2c 1", "gpio GPIO25 low", "wait 10\u00b5s", "gpio GPIO25 high", "wait 10\u00b5s",
        "i2c 1 0x3c write 00 ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 d9 f1 db 40 2e a8 3f 20 00 21 00 7f 22 00 07 "
        "af"}},
      // The SSD1306's I2C modules have no reset on their header: a named line
      // is left alone, as it always was.
      {&oled::SSD1306,
       block("128x64", "", "GPIO25"),
       {"open i2c 1",
        "i2c 1 0x3c write 00 ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 3f 20 00 21 00 7f 22 "
        "00 07 af"}},
      {&oled::SSD1309,
       block("128x32", "spi0"),
       {"open spi 0.0", "connect spi 0.0 3.3MHz mode0 8bit", "gpio GPIO24 low",
        "spi 0.0 write ae d3 00 40 a1 c8 da 02 81 ff a4 a6 d5 f0 d9 f1 db 40 2e a8 1f 20 00 21 00 7f 22 00 03 af"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v->Type);
    Board board;
    board.AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO24").AddPin("GPIO25");
    auto d = oled::windowed::newDevice(c.cfg, *c.v);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(board.Take(), c.want);
    // The first refresh sends every page from column 0, as the SSD1306's does.
    (*d)->Set(127, 0, image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    ASSERT_TRUE((*d)->Refresh());
    const Transcript page = board.Take();
    const size_t first = page[0].starts_with("gpio") ? 1 : 0;
    ASSERT_GT(page.size(), first);
    EXPECT_TRUE(page[first].ends_with("write 00 b0 00 10") || page[first].ends_with("write b0 00 10")) << page;
  }
}

TEST(OLEDFamily, AnSSD1309ResetLineThatIsNotThereIsRefusedOnI2C) {
  Board board;
  board.AddI2CBus(1);
  auto d = oled::windowed::newDevice(block("128x64", "", "GPIO98"), oled::SSD1309);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "invalid reset pin \"GPIO98\": invalid GPIO pin \"GPIO98\": not found");
  EXPECT_TRUE(board.Take().empty()) << "refused before the bus is opened";
}

TEST(OLEDFamily, ErrorsNameTheController) {
  Board board;
  board.AddI2CBus(1);
  auto d = oled::windowed::newDevice(block("136x64"), oled::SSD1309);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "ssd1309: invalid width 136");

  // Without a dc line the port would run 3-wire: the first command fails.
  board.AddSPIPort(0, 0);
  config::Display spi = block("128x64", "spi0");
  spi.DC = "";
  d = oled::windowed::newDevice(spi, oled::SSD1309);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "ssd1309: 3-wire SPI mode is not yet implemented");
}

}  // namespace
