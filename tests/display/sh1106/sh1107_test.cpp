// The SH1107 through the SH1106's driver on the fake board: 128 common lines,
// 16 pages, the start line as DC and a parameter, narrow glass on the middle
// columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/sh1106/sh1106.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Bytes = std::vector<uint8_t>;

const image::Color kWhite = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Builds the expected transcript line for one command byte: control byte 00, then the byte,
// written to address 0x3c on bus 1.
std::string cmd(uint8_t b) { return "i2c 1 0x3c write 00 " + HexBytes({b}); }

config::Display block(std::string size) {
  config::Display d;
  d.Name = "oled";
  d.Type = "sh1107";
  d.Size = std::move(size);
  d.Address = "3c";
  return d;
}

TEST(SH1107, SetUpAndRefreshOfBothModules) {
  const Bytes setup = {0xAE, 0xD5, 0x51, 0xA8, 0x7F, 0xD3, 0x00, 0xDC, 0x00, 0x20, 0xA1,
                       0xC8, 0x81, 0x80, 0xD9, 0x22, 0xDB, 0x35, 0xA4, 0xA6, 0xAF};
  struct Case {
    std::string size;
    int w;
    uint8_t low, high;  // the column commands of the glass's first column
  } cases[] = {{"", 128, 0x00, 0x10}, {"128x128", 128, 0x00, 0x10}, {"64x128", 64, 0x00, 0x12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Board board;
    board.AddI2CBus(1);
    auto d = sh1106::newSH1107(block(c.size));
    ASSERT_TRUE(d) << d.error().Message();
    Transcript want{"open i2c 1"};
    for (uint8_t b : setup) want.push_back(cmd(b));
    EXPECT_EQ(board.Take(), want);
    EXPECT_EQ((*d)->Size(), image::Pt(c.w, 128));
    EXPECT_EQ((*d)->String(), "sh1107@I\u00b2C");

    (*d)->Set(0, 0, kWhite);
    (*d)->Set(c.w - 1, 127, kWhite);
    ASSERT_TRUE((*d)->Refresh());
    want = Transcript();
    // Sixteen pages of eight rows cover 128 rows. Each page sends its page command, the column
    // pair, then w data bytes after control byte 40.
    for (int p = 0; p < 16; p++) {
      for (uint8_t b : {uint8_t(0xB0 | p), c.low, c.high}) want.push_back(cmd(b));
      Bytes page(size_t(c.w), 0);
      // Pixel (0, 0) is row 0, so it sets bit 0 of page 0's first byte.
      if (p == 0) page.front() = 0x01;
      // Pixel (w-1, 127) is on page 127 / 8 = 15, bit 127 % 8 = 7, so it sets 0x80 in that page's
      // last byte.
      if (p == 15) page.back() = 0x80;
      want.push_back("i2c 1 0x3c write 40 " + HexBytes(page));
    }
    EXPECT_EQ(board.Take(), want);
  }
}

TEST(SH1107, OtherSizesAreRefusedBeforeTheBusIsOpened) {
  for (std::string size : {"128x64", "64x64", "zz"}) {
    Board board;
    board.AddI2CBus(1);
    auto d = sh1106::newSH1107(block(size));
    ASSERT_FALSE(d);
    if (size == "zz") {
      EXPECT_TRUE(d.error().Message().starts_with("invalid size \"zz\": ")) << d.error().Message();
    } else {
      EXPECT_EQ(d.error().Message(), "sh1107: no configuration for " + size);
    }
    // The size is checked before the bus is opened, so nothing reaches the board.
    EXPECT_TRUE(board.Take().empty());
  }
}

TEST(SH1107, WakesFromADimRestToItsOwnContrast) {
  using Rest = display::rester::Rest;
  Board board;
  board.AddI2CBus(1);
  auto d = sh1106::newSH1107(block("64x128"));
  ASSERT_TRUE(d) << d.error().Message();
  // The driver exposes the rester interface through its display pointer.
  auto* rest = dynamic_cast<display::rester*>(d->get());
  ASSERT_NE(rest, nullptr);
  // Discards the set-up transcript so that only the rest commands are compared.
  board.Take();
  ASSERT_TRUE(rest->SetRest(Rest::Dim));
  ASSERT_TRUE(rest->SetRest(Rest::Awake));
  Transcript want;
  // Each SetRest call sends one two-byte command: first the one for Dim, then the one for Awake.
  for (uint8_t b : {0x81, 0x00, 0x81, 0x80}) want.push_back(cmd(b));
  EXPECT_EQ(board.Take(), want);
}

}  // namespace
