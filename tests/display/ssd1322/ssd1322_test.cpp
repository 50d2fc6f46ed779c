// The SSD1322 driver on the fake board: what the controller receives, byte
// by byte, pin by pin, wait by wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/registry.h"
#include "display/ssd1322/ssd1322.h"
#include "hardware/fake/fake.h"
#include "image/image.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;

// The panel bus on SPI: GPIO24 data/command, GPIO25 reset, GPIO8 chip
// select, raised and lowered around every transfer.
struct Wire {
  std::vector<std::string> ev;

  Wire& tx(const std::vector<uint8_t>& b, bool command) {
    ev.insert(ev.end(), {"gpio GPIO8 high", "wait 1ms", command ? "gpio GPIO24 low" : "gpio GPIO24 high",
                         "gpio GPIO8 low", "spi 0.0 write " + HexBytes(b), "gpio GPIO8 high"});
    return *this;
  }
  Wire& cmd(uint8_t c, const std::vector<uint8_t>& params = {}) {
    tx({c}, true);
    if (!params.empty()) tx(params, false);
    return *this;
  }
  Transcript done() const { return Transcript(ev); }
};

config::Display block(const std::string& size) {
  config::Display d;
  d.Name = "grey";
  d.Type = "ssd1322";
  d.Size = size;
  d.Port = "0.0";
  d.DC = "GPIO24";
  d.Reset = "GPIO25";
  d.CS = "GPIO8";
  return d;
}

class SSD1322 : public testing::Test {
 protected:
  SSD1322() { board.AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO8"); }

  std::shared_ptr<ssd1322::Dev> Make(const std::string& size = "") {
    auto d = ssd1322::newDisplay(block(size));
    EXPECT_TRUE(d) << d.error().Message();
    board.Take();
    return std::dynamic_pointer_cast<ssd1322::Dev>(*d);
  }

  Board board;
};

TEST_F(SSD1322, SetUpOfThe256x64Module) {
  auto d = display::New(block(""));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->Size(), (image::Point{256, 64}));
  EXPECT_EQ((*d)->String(), "ssd1322");
  Wire w;
  w.ev = {"open spi 0.0",    "connect spi 0.0 10MHz mode0 8bit",
          "gpio GPIO8 low",  "gpio GPIO24 low",
          "gpio GPIO25 low", "gpio GPIO25 high",
          "wait 1ms",        "gpio GPIO25 low",
          "wait 10ms",       "gpio GPIO25 high"};
  w.cmd(0xFD, {0x12}).cmd(0xAE).cmd(0xB3, {0x91}).cmd(0xCA, {0x3F}).cmd(0xA2, {0x00}).cmd(0xA1, {0x00});
  w.cmd(0xA0, {0x14, 0x11}).cmd(0xAB, {0x01}).cmd(0xB4, {0xA0, 0xFD}).cmd(0xC1, {0x9F}).cmd(0xC7, {0x0F});
  w.cmd(0xB9).cmd(0xB1, {0xE2}).cmd(0xD1, {0x82, 0x20}).cmd(0xBB, {0x1F}).cmd(0xB6, {0x08}).cmd(0xBE, {0x07});
  w.cmd(0xA6);
  // The glass's window, columns 1C to 5B (segments 112 to 367), cleared.
  w.cmd(0x15, {0x1C, 0x5B}).cmd(0x75, {0x00, 0x3F}).cmd(0x5C).tx(std::vector<uint8_t>(128 * 64, 0), false);
  w.cmd(0xAF);
  EXPECT_EQ(board.Take(), w.done());
}

// The multiplex ratio (CA) scans as many common lines as the glass has rows:
// a glass scanned over more lines than it has is lit for a smaller share of
// each frame, and so the dimmer.
TEST_F(SSD1322, MultiplexRatioIsTheGlassHeight) {
  for (const auto& [size, mux] :
       {std::pair<std::string, std::string>{"256x64", "3f"}, {"128x32", "1f"}, {"480x128", "7f"}, {"64x16", "0f"}}) {
    SCOPED_TRACE(size);
    board.Take();
    ASSERT_TRUE(display::New(block(size)));
    const auto ev = board.Take().Events();
    const auto ca = std::find(ev.begin(), ev.end(), "spi 0.0 write ca");
    ASSERT_NE(ca, ev.end());
    const auto param =
        std::find_if(ca + 1, ev.end(), [](const std::string& e) { return e.starts_with("spi 0.0 write"); });
    ASSERT_NE(param, ev.end());
    EXPECT_EQ(*param, "spi 0.0 write " + mux);
  }
}

TEST_F(SSD1322, PicturesInSixteenGreyLevelsAndOnlyTheChangedRows) {
  auto d = Make("128x32");  // column addresses 0x2C to 0x4B
  // Row 1: levels 0, 15, 8 (grey 0x80 rounds to 8), 1 (0x11); the rest black.
  image::Gray pic(image::Rect(0, 0, 4, 2));
  pic.Set(1, 1, image::GrayColor{0xFF});
  pic.Set(2, 1, image::GrayColor{0x80});
  pic.Set(3, 1, image::GrayColor{0x11});
  ASSERT_TRUE(d->DrawImage(pic));
  std::vector<uint8_t> row(64, 0);
  row[0] = 0x0F;
  row[1] = 0x81;
  Wire w;
  w.cmd(0x15, {0x2C, 0x4B}).cmd(0x75, {0x01, 0x01}).cmd(0x5C).tx(row, false);
  EXPECT_EQ(board.Take(), w.done());

  // The same picture again: nothing to send.
  ASSERT_TRUE(d->DrawImage(pic));
  EXPECT_EQ(board.Take(), Transcript{});

  // Set changes the frame; Refresh sends rows 5 to 30.
  d->Set(127, 5, image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF});
  d->Set(0, 30, image::RGBAColor{0x22, 0x22, 0x22, 0xFF});
  EXPECT_EQ(board.Take(), Transcript{});
  EXPECT_EQ(d->At(127, 5), image::Color(pixel::Gray4(15)));
  ASSERT_TRUE(d->Refresh());
  std::vector<uint8_t> rows(26 * 64, 0);
  rows[63] = 0x0F;
  rows[25 * 64] = 0x20;
  Wire r;
  r.cmd(0x15, {0x2C, 0x4B}).cmd(0x75, {0x05, 0x1E}).cmd(0x5C).tx(rows, false);
  EXPECT_EQ(board.Take(), r.done());
}

TEST_F(SSD1322, HaltSwitchesTheDisplayOffAndTheNextPictureOn) {
  auto d = Make();
  ASSERT_TRUE(d->Halt());
  EXPECT_EQ(board.Take(), Wire().cmd(0xAE).done());
  ASSERT_TRUE(d->Refresh());  // nothing changed: only the display on
  EXPECT_EQ(board.Take(), Wire().cmd(0xAF).done());
  ASSERT_TRUE(d->Halt());
  board.Take();
  d->Set(0, 0, pixel::Gray4(3));
  ASSERT_TRUE(d->Refresh());
  std::vector<uint8_t> row(128, 0);
  row[0] = 0x30;
  EXPECT_EQ(board.Take(),
            Wire().cmd(0x15, {0x1C, 0x5B}).cmd(0x75, {0x00, 0x00}).cmd(0x5C).tx(row, false).cmd(0xAF).done());
}

TEST_F(SSD1322, FactoryAttributes) {
  struct Case {
    std::string size, freq, cs = "GPIO8";
    std::string want;  // the connect event, or an error's beginning
  };
  const Case cases[] = {
      {.size = "480x128", .freq = "", .want = "connect spi 0.0 10MHz mode0 8bit"},
      {.size = "8x16", .freq = "2MHz", .want = "connect spi 0.0 2MHz mode0 8bit"},
      {.size = "252x64",
       .freq = "",
       .want = "invalid panel size 252x64: the width must be a multiple of 8 from 8 to 480 and the "
               "height from 16 to 128"},
      {.size = "488x64", .freq = "", .want = "invalid panel size 488x64"},
      {.size = "256x15", .freq = "", .want = "invalid panel size 256x15"},
      {.size = "256x129", .freq = "", .want = "invalid panel size 256x129"},
      {.size = "256x64", .freq = "fast", .want = "invalid frequency \"fast\": the unit must be Hz"},
      {.size = "", .freq = "", .cs = "GPIO99", .want = "invalid cs pin \"GPIO99\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " " + c.freq);
    config::Display cfg = block(c.size);
    cfg.Freq = c.freq;
    cfg.CS = c.cs;
    board.Take();
    auto d = ssd1322::newDisplay(cfg);
    if (c.want.starts_with("connect")) {
      ASSERT_TRUE(d) << d.error().Message();
      EXPECT_EQ(board.Take()[1], c.want);
    } else {
      ASSERT_FALSE(d);
      EXPECT_TRUE(d.error().Message().starts_with(c.want)) << d.error().Message();
    }
  }
}

}  // namespace
