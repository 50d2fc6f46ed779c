// The SH1107 through the SH1106's driver on the fake board: 16 pages, the
// start line as DC and a parameter, the 1.3" glass on 64 common lines, and
// on its side as 128 x 64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/oled/paged.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Bytes = std::vector<uint8_t>;

const image::Color kWhite = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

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
  // 128 lines scanned from COM127 down, segments re-mapped.
  const Bytes square = {0xAE, 0xD5, 0x51, 0xA8, 0x7F, 0xD3, 0x00, 0xDC, 0x00, 0x20, 0xA1,
                        0xC8, 0x81, 0x80, 0xD9, 0x22, 0xDB, 0x35, 0xA4, 0xA6, 0xAF};
  // The 1.3" glass, as its vendors set it up: 64 lines (A8 3F) from the one
  // the display offset 60 puts on COM32, normal segment order and COM scan.
  const Bytes tall = {0xAE, 0xD5, 0x51, 0xA8, 0x3F, 0xD3, 0x60, 0xDC, 0x00, 0x20, 0xA0,
                      0xC0, 0x81, 0x80, 0xD9, 0x22, 0xDB, 0x35, 0xA4, 0xA6, 0xAF};
  struct Case {
    std::string size;
    int w;
    const Bytes& setup;
    uint8_t low, high;  // the column commands of the glass's first column
  } cases[] = {{"", 128, square, 0x00, 0x10}, {"128x128", 128, square, 0x00, 0x10}, {"64x128", 64, tall, 0x00, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Board board;
    board.AddI2CBus(1);
    auto d = oled::paged::newSH1107(block(c.size));
    ASSERT_TRUE(d) << d.error().Message();
    Transcript want{"open i2c 1"};
    for (uint8_t b : c.setup) want.push_back(cmd(b));
    EXPECT_EQ(board.Take(), want);
    EXPECT_EQ((*d)->Size(), image::Pt(c.w, 128));
    EXPECT_EQ((*d)->String(), "sh1107@I\u00b2C");

    (*d)->Set(0, 0, kWhite);
    (*d)->Set(c.w - 1, 127, kWhite);
    ASSERT_TRUE((*d)->Refresh());
    want = Transcript();
    for (int p = 0; p < 16; p++) {
      for (uint8_t b : {uint8_t(0xB0 | p), c.low, c.high}) want.push_back(cmd(b));
      Bytes page(size_t(c.w), 0);
      if (p == 0) page.front() = 0x01;
      if (p == 15) page.back() = 0x80;
      want.push_back("i2c 1 0x3c write 40 " + HexBytes(page));
    }
    EXPECT_EQ(board.Take(), want);
  }
}

// The 1.3" module sold as 128 x 64: the same glass and set-up, the frame
// drawn turned a quarter (frame pixel (x, y) on column 63 - y, row x), 16
// pages of 64 columns from column 0.
TEST(SH1107, TheLandscapeModuleIsTheTallGlassTurned) {
  Board board;
  board.AddI2CBus(1);
  auto d = oled::paged::newSH1107(block("128x64"));
  ASSERT_TRUE(d) << d.error().Message();
  Transcript want{"open i2c 1"};
  for (uint8_t b : {0xAE, 0xD5, 0x51, 0xA8, 0x3F, 0xD3, 0x60, 0xDC, 0x00, 0x20, 0xA0,
                    0xC0, 0x81, 0x80, 0xD9, 0x22, 0xDB, 0x35, 0xA4, 0xA6, 0xAF})
    want.push_back(cmd(uint8_t(b)));
  EXPECT_EQ(board.Take(), want);
  EXPECT_EQ((*d)->Size(), image::Pt(128, 64));

  (*d)->Set(0, 0, kWhite);     // column 63, row 0: page 0, bit 0
  (*d)->Set(9, 0, kWhite);     // column 63, row 9: page 1, bit 1
  (*d)->Set(127, 63, kWhite);  // column 0, row 127: page 15, bit 7
  (*d)->Set(3, 5, kWhite);     // column 58, row 3: page 0, bit 3
  ASSERT_TRUE((*d)->Refresh());
  want = Transcript();
  for (int p = 0; p < 16; p++) {
    for (uint8_t b : {uint8_t(0xB0 | p), uint8_t(0x00), uint8_t(0x10)}) want.push_back(cmd(b));
    Bytes page(64, 0);
    if (p == 0) page[63] = 0x01, page[58] = 0x08;
    if (p == 1) page[63] = 0x02;
    if (p == 15) page[0] = 0x80;
    want.push_back("i2c 1 0x3c write 40 " + HexBytes(page));
  }
  EXPECT_EQ(board.Take(), want);
}

TEST(SH1107, OtherSizesAreRefusedBeforeTheBusIsOpened) {
  for (std::string size : {"64x64", "128x32", "zz"}) {
    Board board;
    board.AddI2CBus(1);
    auto d = oled::paged::newSH1107(block(size));
    ASSERT_FALSE(d);
    if (size == "zz") {
      EXPECT_TRUE(d.error().Message().starts_with("invalid size \"zz\": ")) << d.error().Message();
    } else {
      EXPECT_EQ(d.error().Message(), "sh1107: no configuration for " + size);
    }
    EXPECT_TRUE(board.Take().empty());
  }
}

TEST(SH1107, WakesFromADimRestToItsOwnContrast) {
  using Rest = display::rester::Rest;
  Board board;
  board.AddI2CBus(1);
  auto d = oled::paged::newSH1107(block("64x128"));
  ASSERT_TRUE(d) << d.error().Message();
  auto* rest = dynamic_cast<display::rester*>(d->get());
  ASSERT_NE(rest, nullptr);
  board.Take();
  ASSERT_TRUE(rest->SetRest(Rest::Dim));
  ASSERT_TRUE(rest->SetRest(Rest::Awake));
  Transcript want;
  for (uint8_t b : {0x81, 0x00, 0x81, 0x80}) want.push_back(cmd(b));
  EXPECT_EQ(board.Take(), want);
}

}  // namespace
