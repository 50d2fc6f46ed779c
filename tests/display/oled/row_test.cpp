// A controller added to the OLED family as docs/adding-a-driver.md says: a
// row of its own (here a throw-away one, made in the test), driven through
// the factory its registration would call. What the row says, and only
// that, changes what the controller receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/oled/family.h"
#include "display/oled/paged.h"
#include "display/oled/windowed.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Bytes = std::vector<uint8_t>;

const image::Color kWhite = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

void cmds(Transcript& t, const Bytes& bytes) {
  for (uint8_t b : bytes) t.push_back("i2c 1 0x3c write 00 " + HexBytes({b}));
}

config::Display block(std::string type, std::string size) {
  config::Display d;
  d.Name = "oled";
  d.Type = std::move(type);
  d.Size = std::move(size);
  d.Address = "3c";
  return d;
}

constexpr display::Dimensions kSizes[] = {{128, 32}};
constexpr uint16_t kAddresses[] = {0x3c};

// A page-addressed controller with 128 columns, its own supply and its glass
// from column 4, at a lower contrast than the SH1106's.
constexpr oled::Variant kPaged{.Type = "pagetest",
                               .ChargePump = false,
                               .Windows = false,
                               .Centred = false,
                               .ColumnOffset = 4,
                               .Contrast = 0x7F,
                               .SPIWait = std::chrono::nanoseconds(0),
                               .Sizes = kSizes,
                               .Addresses = kAddresses};

TEST(OLEDRow, APageAddressedRowIsDrivenAsItsRowSays) {
  Board board;
  board.AddI2CBus(1);
  auto d = oled::paged::newDevice(block("pagetest", "128x32"), kPaged);
  ASSERT_TRUE(d) << d.error().Message();
  // The page path's set-up without 8D and its parameter, the row's contrast
  // in place of the size's.
  Transcript want{"open i2c 1", "wait 100ns"};
  cmds(want, {0xAE, 0xD5, 0x80, 0xA8, 0x1F, 0xD3, 0x00, 0x40, 0x20, 0x00, 0xA1, 0xC8,
              0xDA, 0x02, 0x81, 0x7F, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF});
  EXPECT_EQ(board.Take(), want);

  // Every page from the row's column 4 (04 10), the whole frame each time.
  (*d)->Set(0, 0, kWhite);
  ASSERT_TRUE((*d)->Refresh());
  Transcript pages;
  for (int p = 0; p < 4; p++) {
    cmds(pages, {uint8_t(0xB0 | p), 0x04, 0x10});
    Bytes row(128, 0);
    if (p == 0) row[0] = 0x01;
    pages.push_back("i2c 1 0x3c write 40 " + HexBytes(row));
  }
  EXPECT_EQ(board.Take(), pages);

  // The rests wake to the row's contrast.
  auto* rest = dynamic_cast<display::rester*>(d->get());
  ASSERT_NE(rest, nullptr);
  ASSERT_TRUE(rest->SetRest(display::rester::Rest::Dim));
  ASSERT_TRUE(rest->SetRest(display::rester::Rest::Awake));
  Transcript rests;
  cmds(rests, {0x81, 0x00, 0x81, 0x7F});
  EXPECT_EQ(board.Take(), rests);
}

std::vector<uint8_t> ownSetup(int w, int h) { return {0xAE, uint8_t(0xA8), uint8_t(h - 1), uint8_t(w / 8), 0xAF}; }

TEST(OLEDRow, ASetUpListOfItsOwnReplacesThePathsAndKnowsOnlyTheRowsSizes) {
  oled::Variant row = kPaged;
  row.Setup = ownSetup;
  Board board;
  board.AddI2CBus(1);
  auto d = oled::paged::newDevice(block("pagetest", "128x32"), row);
  ASSERT_TRUE(d) << d.error().Message();
  Transcript want{"open i2c 1"};
  cmds(want, {0xAE, 0xA8, 0x1F, 0x10, 0xAF});
  EXPECT_EQ(board.Take(), want);

  auto refused = oled::paged::newDevice(block("pagetest", "128x64"), row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "pagetest: no configuration for 128x64");
  EXPECT_EQ(board.Take(), Transcript{}) << "refused before the bus is opened";
}

TEST(OLEDRow, EachPathRefusesARowOfTheOther) {
  Board board;
  board.AddI2CBus(1);
  oled::Variant windowed = kPaged;
  windowed.Windows = true;
  EXPECT_FALSE(oled::paged::newDevice(block("pagetest", "128x32"), windowed));
  EXPECT_FALSE(oled::windowed::newDevice(block("pagetest", "128x32"), kPaged));
  EXPECT_EQ(board.Take(), Transcript{});
}

// A windowed row: the SSD1306's set-up with the row's contrast and without
// the charge pump, the window on the middle columns of the row's memory.
TEST(OLEDRow, AWindowedRowIsDrivenAsItsRowSays) {
  oled::Variant row = kPaged;
  row.Windows = true;
  row.Centred = true;
  Board board;
  board.AddI2CBus(1);
  auto d = oled::windowed::newDevice(block("pagetest", "96x16"), row);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(board.Take(), (Transcript{"open i2c 1",
                                      "i2c 1 0x3c write 00 ae d3 00 40 a1 c8 da 02 81 7f a4 a6 d5 f0 d9 f1 db 40 2e "
                                      "a8 0f 20 00 21 10 6f 22 00 01 af"}));
}

}  // namespace
