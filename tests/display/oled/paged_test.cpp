// The SH1106 driver on the fake board: what the controller receives.
#include "display/oled/paged.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/fake/fake.h"
#include "image/draw.h"
#include "pixel/color.h"
#include "pixel/pictures.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Bytes = std::vector<uint8_t>;

const image::Color kWhite = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

std::string cmd(uint8_t b) { return "i2c 1 0x3c write 00 " + HexBytes({b}); }
std::string data(const Bytes& b) { return "i2c 1 0x3c write 40 " + HexBytes(b); }

// Each byte its own command transfer.
void cmds(Transcript& t, const Bytes& bytes) {
  for (uint8_t b : bytes) t.push_back(cmd(b));
}

// The set-up sequence of a panel on its own supply.
void setup(Transcript& t, uint8_t multiplex, const Bytes& comAndContrast) {
  cmds(t, {0xAE, 0xD5, 0x80, 0xA8, multiplex, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1, 0xC8});
  cmds(t, comAndContrast);
  cmds(t, {0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF});
}

// A refresh of w x h with the given page data (all zero when empty): page
// and column commands only, for every size.
Transcript refresh(int w, int h, const std::vector<Bytes>& pages = {}) {
  Transcript t;
  for (int p = 0; p < h / 8; p++) {
    cmds(t, {uint8_t(0xB0 | p), 0x02, 0x10});
    t.push_back(data(pages.empty() ? Bytes(size_t(w), 0) : pages[size_t(p)]));
  }
  return t;
}

config::Display block(std::string size) {
  config::Display d;
  d.Name = "oled";
  d.Type = "sh1106";
  d.Size = std::move(size);
  d.Address = "3c";
  return d;
}

// On SPI port 0.0: reset GPIO25, data/command GPIO24, chip select GPIO8.
config::Display spiBlock(std::string size) {
  config::Display d = block(std::move(size));
  d.Bus = "spi0";
  d.Port = "0.0";
  d.Reset = "GPIO25";
  d.DC = "GPIO24";
  d.CS = "GPIO8";
  return d;
}

class SH1106 : public testing::Test {
 protected:
  SH1106() { board.AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO8"); }

  std::shared_ptr<oled::paged::Device> Make(std::string size = "128x64") {
    auto d = oled::paged::newDevice(block(std::move(size)));
    EXPECT_TRUE(d) << d.error().Message();
    board.Take();
    return d ? std::dynamic_pointer_cast<oled::paged::Device>(*d) : nullptr;
  }

  Board board;
};

TEST_F(SH1106, EverySizeSetUpAndRefresh) {
  struct Case {
    std::string size;
    int w, h;
    Bytes step10;
    int16_t bufferSize;
  };
  const std::vector<Case> cases = {
      {"128x64", 128, 64, {0xDA, 0x12, 0x81, 0xCF}, 1024},
      {"64x48", 64, 48, {0xDA, 0x12, 0x81, 0xCF}, 384},
      {"128x32", 128, 32, {0xDA, 0x02, 0x81, 0x8F}, 512},
      {"96x16", 96, 16, {0xDA, 0x02, 0x81, 0xAF}, 192},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    {
      auto d = oled::paged::newDevice(block(tc.size));
      ASSERT_TRUE(d) << d.error().Message();
      Transcript want{"open i2c 1", "wait 100ns"};
      setup(want, uint8_t(tc.h - 1), tc.step10);
      EXPECT_EQ(board.Take(), want);
      auto dev = std::dynamic_pointer_cast<oled::paged::Device>(*d);
      EXPECT_EQ(dev->Size(), image::Pt(tc.w, tc.h));
      EXPECT_EQ(dev->bufferSize(), tc.bufferSize);

      dev->Set(0, 0, kWhite);
      dev->Set(5, 13, kWhite);
      dev->Set(tc.w - 1, tc.h - 1, kWhite);
      ASSERT_TRUE(dev->Refresh());
      std::vector<Bytes> pages(size_t(tc.h / 8), Bytes(size_t(tc.w), 0));
      pages[0][0] = 0x01;
      pages[1][5] = 0x20;
      pages.back().back() = 0x80;
      EXPECT_EQ(board.Take(), refresh(tc.w, tc.h, pages));
    }
    EXPECT_EQ(board.Take(), (Transcript{"close i2c 1"})) << "the bus closes with the display";
  }
}

TEST_F(SH1106, ConfigureDefaultsAndExternalSupply) {
  auto d = Make("96x16");
  ASSERT_TRUE(d->Configure({0, 0, oled::paged::ExternalVcc}));
  Transcript want{"wait 100ns"};
  cmds(want, {0xAE, 0xD5, 0x80, 0xA8, 0x3F, 0xD3, 0x00, 0x40, 0x8D, 0x10, 0x20, 0x00, 0xA1,
              0xC8, 0xDA, 0x12, 0x81, 0x9F, 0xD9, 0x22, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF});
  EXPECT_EQ(board.Take(), want);
  EXPECT_EQ(d->Size(), image::Pt(128, 64));
  EXPECT_EQ(d->vcc(), oled::paged::ExternalVcc);

  ASSERT_TRUE(d->Configure({96, 16, oled::paged::ExternalVcc}));
  const Transcript t = board.Take();
  EXPECT_EQ(t[16], cmd(0x02));  // after the wait and 14 bytes: 0xDA, 0x02, 0x81, contrast
  EXPECT_EQ(t[18], cmd(0x10));  // contrast of a 96 x 16 panel on external supply
  ASSERT_TRUE(d->Configure({128, 32, oled::paged::ExternalVcc}));
  EXPECT_EQ(board.Take()[18], cmd(0x8F));
}

TEST_F(SH1106, RestsItsGlass) {
  using Rest = display::rester::Rest;
  auto d = Make("128x32");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->SetRest(Rest::Dim));
  ASSERT_TRUE(d->SetRest(Rest::Off));
  ASSERT_TRUE(d->SetRest(Rest::Off));  // already there: nothing sent
  ASSERT_TRUE(d->SetRest(Rest::Awake));
  Transcript want;
  // Back to the set-up's contrast of this size before switching off.
  cmds(want, {0x81, 0x00, 0x81, 0x8F, 0xAE, 0xAF});
  EXPECT_EQ(board.Take(), want);
}

TEST_F(SH1106, CreationErrors) {
  struct Case {
    std::string size;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", "invalid size \"\": "},
      {"128", "invalid size \"128\": "},
      {"axb", "invalid size \"axb\": "},
      {"-8x64", "sh1106: no configuration for -8x64"},
      {"128x40000", "sh1106: no configuration for 128x40000"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    auto d = oled::paged::newDevice(block(tc.size));
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Message().starts_with(tc.err)) << d.error().Message();
    EXPECT_TRUE(board.Take().empty());
  }

  // An unknown size gets the first 14 set-up bytes and stays dark; the
  // failed creation drops the bus, which closes.
  auto d = oled::paged::newDevice(block("128x48"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "sh1106: no configuration for 128x48");
  Transcript want{"open i2c 1", "wait 100ns"};
  cmds(want, {0xAE, 0xD5, 0x80, 0xA8, 0x2F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1, 0xC8});
  want.push_back("close i2c 1");
  EXPECT_EQ(board.Take(), want);

  // The transport's own errors come back unchanged.
  auto cfg = block("128x64");
  cfg.Address = "";
  d = oled::paged::newDevice(cfg);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Message().starts_with("invalid I2C address \"\": ")) << d.error().Message();
}

TEST_F(SH1106, NegativeConfigureFailsWithoutAFrame) {
  auto d = Make("64x48");
  auto st = d->Configure({-64, 48, oled::paged::ChargePumpVcc});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sh1106: no configuration for -64x48");
  // The device keeps its frame and size.
  EXPECT_EQ(d->Size(), image::Pt(64, 48));
  board.Take();
  ASSERT_TRUE(d->Refresh());
  EXPECT_EQ(board.Take(), refresh(64, 48));
}

TEST_F(SH1106, FailingTransfersAreReportedButTheSequenceGoesOn) {
  board.FailAt(4);  // open, then the third set-up byte
  auto d = oled::paged::newDevice(block("128x64"));
  ASSERT_FALSE(d);
  EXPECT_TRUE(base::Is(d.error(), Board::InjectedError()));
  Transcript want{"open i2c 1", "wait 100ns"};
  setup(want, 0x3F, {0xDA, 0x12, 0x81, 0xCF});
  want = Transcript([&] {
    auto ev = want.Events();
    ev[4] += " (failed)";
    return ev;
  }());
  want.push_back("close i2c 1");  // the failed creation drops the bus
  EXPECT_EQ(board.Take(), want);

  // Over a bus that fails every transfer, every page is still attempted and
  // the first failure comes back from Refresh, DrawImage and ClearDisplay.
  auto dev = Make("96x16");
  ASSERT_TRUE(dev->Halt());
  EXPECT_EQ(board.Take(), (Transcript{cmd(0xAE), "close i2c 1"}));
  auto st = dev->Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "I2C1(0x3c): bus closed");
  const Transcript t = board.Take();
  EXPECT_EQ(t.size(), refresh(96, 16).size());
  for (const auto& e : t.Events()) EXPECT_TRUE(e.ends_with(" (failed)")) << e;

  image::Gray pic(image::Rect(0, 0, 96, 16));
  EXPECT_FALSE(dev->DrawImage(pic));
  EXPECT_FALSE(dev->ClearDisplay());
  EXPECT_FALSE(dev->Command(0xAF));
  const Bytes one{0x01};
  EXPECT_FALSE(dev->Tx(one, false));
}

TEST_F(SH1106, DrawImageEqualsGenericCompositing) {
  for (const auto& pic : testpic::All(image::Rect(0, 0, 133, 50), 5)) {
    SCOPED_TRACE(pic.name);
    auto d = Make("128x64");
    d->Set(0, 63, kWhite);  // below the picture: kept
    ASSERT_TRUE(d->DrawImage(*pic.img));
    auto want = pixel::NewImage<pixel::Monochrome>(128, 64);
    want.SetPixel(0, 63, pixel::Monochrome(1));
    image::detail::DrawGeneric(want, want.Bounds(), *pic.img, {0, 0});
    std::vector<Bytes> pages(8, Bytes(128, 0));
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 128; x++) {
        if (want.GetPixel(x, y).V != 0) pages[size_t(y / 8)][size_t(x)] |= uint8_t(1 << (y % 8));
        ASSERT_EQ(d->At(x, y), want.At(x, y)) << x << "," << y;
      }
    }
    EXPECT_EQ(board.Take(), refresh(128, 64, pages));
  }
}

TEST_F(SH1106, PixelsAndClearing) {
  auto d = Make("64x48");
  d->SetPixel(3, 9, kWhite);
  d->SetPixel(-1, 0, kWhite);
  d->SetPixel(64, 0, kWhite);
  d->Set(0, 48, kWhite);
  EXPECT_EQ(d->GetPixel(3, 9), image::Color(pixel::Monochrome(1)));
  EXPECT_EQ(d->At(3, 9), image::Color(pixel::Monochrome(1)));
  EXPECT_EQ(d->GetPixel(-1, 0), image::Color(pixel::Monochrome(0)));
  EXPECT_EQ(d->At(64, 0), image::Color(pixel::Monochrome(0)));
  ASSERT_TRUE(d->Refresh());
  std::vector<Bytes> pages(6, Bytes(64, 0));
  pages[1][3] = 0x02;
  EXPECT_EQ(board.Take(), refresh(64, 48, pages));

  d->ClearBuffer();
  EXPECT_TRUE(board.Take().empty());
  EXPECT_EQ(d->At(3, 9), image::Color(pixel::Monochrome(0)));
  d->Set(1, 1, kWhite);
  ASSERT_TRUE(d->ClearDisplay());
  EXPECT_EQ(board.Take(), refresh(64, 48));
}

TEST_F(SH1106, StringAndHaltOnBothTransports) {
  auto d = Make();
  EXPECT_EQ(d->String(), "sh1106@I\u00b2C");

  auto s = oled::paged::newDevice(spiBlock("128x32"));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->String(), "sh1106@SPI");
  board.Take();
  ASSERT_TRUE((*s)->Halt());
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO8 high", "gpio GPIO24 low", "gpio GPIO8 low", "spi 0.0 write ae",
                                      "gpio GPIO8 high", "close spi 0.0"}));
}

// On SPI: the reset pulse and its waits, the set-up a byte a transfer, and a
// refresh that waits for nothing: each page's page and column commands in
// one transfer, its data in the next.
TEST_F(SH1106, SPIRefreshSendsAPageInTwoTransfersWithoutWaiting) {
  auto s = oled::paged::newDevice(spiBlock("128x64"));
  ASSERT_TRUE(s) << s.error().Message();
  const auto on = [](Transcript& t, bool command, const std::string& bytes) {
    for (const std::string& e :
         {std::string("gpio GPIO8 high"), std::string("gpio GPIO24 ") + (command ? "low" : "high"),
          std::string("gpio GPIO8 low"), "spi 0.0 write " + bytes, std::string("gpio GPIO8 high")})
      t.push_back(e);
  };
  Transcript want{"open spi 0.0",    "connect spi 0.0 800kHz mode0 8bit",
                  "gpio GPIO8 low",  "gpio GPIO24 low",
                  "gpio GPIO25 low", "gpio GPIO25 high",
                  "wait 1ms",        "gpio GPIO25 low",
                  "wait 10ms",       "gpio GPIO25 high",
                  "wait 100ns"};
  for (uint8_t b : Bytes{0xAE, 0xD5, 0x80, 0xA8, 0x3F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1,
                         0xC8, 0xDA, 0x12, 0x81, 0xCF, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF})
    on(want, true, HexBytes({b}));
  EXPECT_EQ(board.Take(), want);

  (*s)->Set(127, 63, kWhite);
  ASSERT_TRUE((*s)->Refresh());
  want = Transcript{};
  for (int p = 0; p < 8; p++) {
    on(want, true, HexBytes({uint8_t(0xB0 | p), 0x02, 0x10}));
    Bytes page(128, 0);
    if (p == 7) page.back() = 0x80;
    on(want, false, HexBytes(page));
  }
  EXPECT_EQ(board.Take(), want);
}

// Halt switches the panel off before it releases the bus; the bus is released
// whatever the command did, and the first failure comes back.
TEST_F(SH1106, HaltReportsTheFirstFailure) {
  const base::Error closing = base::New("close refused");
  struct Case {
    const char* name;
    int failCommand, failClose;  // operations from now, 0: none
    Transcript want;
    std::optional<base::Error> err;
  } cases[] = {
      {"both succeed", 0, 0, {cmd(0xAE), "close i2c 1"}, std::nullopt},
      {"command fails", 1, 0, {cmd(0xAE) + " (failed)", "close i2c 1"}, Board::InjectedError()},
      {"close fails", 0, 2, {cmd(0xAE), "close i2c 1 (failed)"}, closing},
      {"both fail", 1, 2, {cmd(0xAE) + " (failed)", "close i2c 1 (failed)"}, Board::InjectedError()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto d = Make("128x64");
      if (c.failCommand != 0) board.FailAt(c.failCommand);
      if (c.failClose != 0) board.FailAt(c.failClose, closing);
      auto st = d->Halt();
      if (c.err) {
        ASSERT_FALSE(st);
        EXPECT_TRUE(base::Is(st.error(), *c.err)) << st.error().Message();
      } else {
        EXPECT_TRUE(st) << st.error().Message();
      }
    }
    EXPECT_EQ(board.Take(), c.want);
  }
}

// Two different failures during the set-up: the first is the one returned.
TEST_F(SH1106, ConfigureReturnsTheFirstOfTwoFailures) {
  auto d = Make("128x64");
  const base::Error later = base::New("later failure");
  board.FailAt(2);  // the second set-up byte
  board.FailAt(5, later);
  auto st = d->Configure({128, 64, oled::paged::ChargePumpVcc});
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), Board::InjectedError())) << st.error().Message();
  EXPECT_FALSE(base::Is(st.error(), later));
  const Transcript t = board.Take();
  ASSERT_EQ(t.size(), 27u);  // the wait and 26 bytes: the sequence went on
  EXPECT_EQ(t[2], cmd(0xD5) + " (failed)");
  EXPECT_EQ(t[5], cmd(0x3F) + " (failed)");
}

}  // namespace
