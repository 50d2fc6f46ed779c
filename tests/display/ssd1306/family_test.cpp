// The controllers driven as the SSD1306 is, on the fake board: their set-up
// differs from the SSD1306's only where their row of the family table says.
#include <gtest/gtest.h>

#include <string>

#include "display/description.h"
#include "display/oled/family.h"
#include "display/registry.h"
#include "display/ssd1306/ssd1306.h"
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

// A controller made up for the test, added as a further one of the family
// is: a row saying what differs from its sibling (the SSD1306: no charge
// pump, one module size, strapped to 3d), a description with the row's type,
// sizes and addresses and a factory that passes the row, and its registration.
constexpr display::Dimensions kMadeUpSizes[] = {{64, 32}};
constexpr uint16_t kMadeUpAddresses[] = {0x3d};
constinit const oled::Variant kMadeUp{
    .Type = "made-up-oled", .ChargePump = false, .Sizes = kMadeUpSizes, .Addresses = kMadeUpAddresses};
constexpr std::string_view kMadeUpReads[] = {"size", "bus", "addr", "port", "dc", "reset"};
const display::Description kMadeUpDescription{
    .Type = kMadeUp.Type,
    .DefaultSize = {64, 32},
    .Sizes = kMadeUp.Sizes,
    .Reads = kMadeUpReads,
    .Bus = display::Transport::I2COrSPI,
    .Addresses = kMadeUp.Addresses,
    .New = [](const config::Display& c) { return ssd1306::newDevice(c, kMadeUp); },
};
const display::Registration madeUpRegistration{kMadeUpDescription};

TEST(OLEDFamily, ARowAndADescriptionMakeADisplayType) {
  const display::Description* d = display::Describe("made-up-oled");
  ASSERT_EQ(d, &kMadeUpDescription);

  Board board;
  board.AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO24");
  config::Display cfg = block("64x32");
  cfg.Type = "made-up-oled";
  cfg.Address = "3d";
  auto oled = display::New(cfg);
  ASSERT_TRUE(oled) << oled.error().Message();
  // The SSD1306's set-up without 8d 14, for a 64 x 32 glass on the middle
  // columns 32 to 95 (21 20 5f) and pages 0 to 3.
  EXPECT_EQ(board.Take(), (Transcript{"open i2c 1",
                                      "i2c 1 0x3d write 00 ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 d9 f1 db 40 2e a8 "
                                      "1f 20 00 21 20 5f 22 00 03 af"}));
  (*oled)->Set(0, 0, image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  ASSERT_TRUE((*oled)->Refresh());
  // The first refresh: each of the 4 pages from the glass's first column
  // (32: 00 12), 64 bytes; pixel (0, 0) is bit 0 of the first byte.
  const Transcript page = board.Take();
  ASSERT_EQ(page.size(), 8u) << page;
  EXPECT_EQ(page[0], "i2c 1 0x3d write 00 b0 00 12");
  std::string dark;
  for (int i = 0; i < 63; ++i) dark += " 00";
  EXPECT_EQ(page[1], "i2c 1 0x3d write 40 01" + dark);
  EXPECT_EQ(page[6], "i2c 1 0x3d write 00 b3 00 12");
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
    auto d = ssd1306::newDevice(c.cfg, *c.v);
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
  auto d = ssd1306::newDevice(block("128x64", "", "GPIO98"), oled::SSD1309);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "invalid reset pin \"GPIO98\"");
  EXPECT_TRUE(board.Take().empty()) << "refused before the bus is opened";
}

TEST(OLEDFamily, ErrorsNameTheController) {
  Board board;
  board.AddI2CBus(1);
  auto d = ssd1306::newDevice(block("136x64"), oled::SSD1309);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "ssd1309: invalid width 136");
}

}  // namespace
