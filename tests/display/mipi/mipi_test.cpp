// The colour controllers over the shared core (ST7735, ILI9341, GC9A01) on
// the fake board: what each controller receives, byte by byte, pin by pin,
// wait by wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/gc9a01/gc9a01.h"
#include "display/ili9341/ili9341.h"
#include "display/registry.h"
#include "display/st7735/st7735.h"
#include "hardware/fake/fake.h"
#include "hardware/pin.h"
#include "image/image.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;

// Expected traffic: GPIO24 data/command, GPIO25 reset, GPIO18 backlight.
struct Wire {
  std::vector<std::string> ev;

  Wire& cmd(uint8_t c, const std::vector<uint8_t>& params = {}) {
    ev.push_back("gpio GPIO24 low");
    ev.push_back("spi 0.0 write " + HexBytes({c}));
    ev.push_back("gpio GPIO24 high");
    if (!params.empty()) data(params);
    return *this;
  }
  Wire& data(const std::vector<uint8_t>& b) {
    ev.push_back("spi 0.0 write " + HexBytes(b));
    return *this;
  }
  Wire& window(int x0, int x1, int y0, int y1) {
    auto be = [](int a, int b) {
      return std::vector<uint8_t>{uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)};
    };
    return cmd(0x2A, be(x0, x1)).cmd(0x2B, be(y0, y1)).cmd(0x2C);
  }
  Wire& pin(const std::string& name, bool high) {
    ev.push_back("gpio " + name + (high ? " high" : " low"));
    return *this;
  }
  Wire& wait(const std::string& d) {
    ev.push_back("wait " + d);
    return *this;
  }
};

config::Display block(const std::string& type, const std::string& size, const std::string& rotate = "") {
  config::Display d;
  d.Name = "tft";
  d.Type = type;
  d.Size = size;
  d.Rotate = rotate;
  d.Port = "0.0";
  d.DC = "GPIO24";
  d.Reset = "GPIO25";
  d.BL = "GPIO18";
  return d;
}

class Colour : public testing::Test {
 protected:
  Colour() { board.AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO18"); }
  Board board;
};

// A controller's own commands as the wire carries them: each code, then its
// parameters, one write each.
using Own = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

// The ST7735's list as its data sheet recommends it for the modules: frame
// rate (B1-B3), inversion (B4), power (C0-C4), VCOM (C5), gamma (E0, E1).
const Own kST7735Own = {
    {0xB1, {0x01, 0x2C, 0x2D}},
    {0xB2, {0x01, 0x2C, 0x2D}},
    {0xB3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D}},
    {0xB4, {0x07}},
    {0xC0, {0xA2, 0x02, 0x84}},
    {0xC1, {0xC5}},
    {0xC2, {0x0A, 0x00}},
    {0xC3, {0x8A, 0x2A}},
    {0xC4, {0x8A, 0xEE}},
    {0xC5, {0x0E}},
    {0xE0, {0x02, 0x1C, 0x07, 0x12, 0x37, 0x32, 0x29, 0x2D, 0x29, 0x25, 0x2B, 0x39, 0x00, 0x01, 0x03, 0x10}},
    {0xE1, {0x03, 0x1D, 0x07, 0x06, 0x2E, 0x2C, 0x29, 0x2D, 0x2E, 0x2E, 0x37, 0x3F, 0x00, 0x00, 0x02, 0x10}},
};

// The ILI9341's, in the order of Ilitek's application note for the 2.4" to
// 3.2" TN modules (the order the widely used hobby libraries send). None of
// these registers changes what a still picture puts on the glass (they set
// supplies, timing and the gamma curve, which the model does not show), so
// only these bytes can show a wrong one; each named as the data sheet
// names it:
const Own kILI9341Own = {
    {0xCF, {0x00, 0xC1, 0x30}},              // power control B
    {0xED, {0x64, 0x03, 0x12, 0x81}},        // power on sequence control
    {0xE8, {0x85, 0x00, 0x78}},              // driver timing control A
    {0xCB, {0x39, 0x2C, 0x00, 0x34, 0x02}},  // power control A: vcore 1.6 V, DDVDH 5.6 V
    {0xF7, {0x20}},                          // pump ratio control: DDVDH = 2 x VCI
    {0xEA, {0x00, 0x00}},                    // driver timing control B
    {0xC0, {0x23}},                          // power control 1: GVDD level 4.60 V
    {0xC1, {0x10}},                          // power control 2: the step-up factor
    {0xC5, {0x3E, 0x28}},                    // VCOM control 1: VCOMH 4.250 V, VCOML -1.500 V
    {0xC7, {0x86}},                          // VCOM control 2: VCOM offset voltage
    {0xB1, {0x00, 0x18}},                    // frame rate control: division ratio fosc, 79 Hz
    {0xB6, {0x08, 0x82, 0x27}},              // display function control: scan cycle, 320 lines
    {0xF2, {0x00}},                          // 3 gamma control disabled
    {0x26, {0x01}},                          // gamma set: gamma curve 1 (G2.2)
    {0xE0, {0x0F, 0x31, 0x2B, 0x0C, 0x0E, 0x08, 0x4E, 0xF1, 0x37, 0x07, 0x10, 0x03, 0x0E, 0x09, 0x00}},
    {0xE1, {0x00, 0x0E, 0x14, 0x03, 0x11, 0x07, 0x31, 0xC1, 0x48, 0x08, 0x0F, 0x0C, 0x31, 0x36, 0x0F}},
};

// The GC9A01's, in the order of GalaxyCore's initial code for the 1.28" round
// modules. FE and EF are the inter register enables 1 and 2: without them
// the private registers after them are not written and keep their reset
// values. B6 00 20 (display function control) sets SS, which the model
// shows (tests/sim); the others are power, gamma and panel timing, which it
// does not; 35 (tearing effect line on) only drives the TE output pin,
// which these modules leave unconnected, so only these bytes can show it.
const Own kGC9A01Own = {
    {0xEF, {}},
    {0xEB, {0x14}},
    {0xFE, {}},
    {0xEF, {}},
    {0xEB, {0x14}},
    {0x84, {0x40}},
    {0x85, {0xFF}},
    {0x86, {0xFF}},
    {0x87, {0xFF}},
    {0x88, {0x0A}},
    {0x89, {0x21}},
    {0x8A, {0x00}},
    {0x8B, {0x80}},
    {0x8C, {0x01}},
    {0x8D, {0x01}},
    {0x8E, {0xFF}},
    {0x8F, {0xFF}},
    {0xB6, {0x00, 0x20}},
    {0x90, {0x08, 0x08, 0x08, 0x08}},
    {0xBD, {0x06}},
    {0xBC, {0x00}},
    {0xFF, {0x60, 0x01, 0x04}},
    {0xC3, {0x13}},
    {0xC4, {0x13}},
    {0xC9, {0x22}},
    {0xBE, {0x11}},
    {0xE1, {0x10, 0x0E}},
    {0xDF, {0x21, 0x0C, 0x02}},
    {0xF0, {0x45, 0x09, 0x08, 0x08, 0x26, 0x2A}},
    {0xF1, {0x43, 0x70, 0x72, 0x36, 0x37, 0x6F}},
    {0xF2, {0x45, 0x09, 0x08, 0x08, 0x26, 0x2A}},
    {0xF3, {0x43, 0x70, 0x72, 0x36, 0x37, 0x6F}},
    {0xED, {0x1B, 0x0B}},
    {0xAE, {0x77}},
    {0xCD, {0x63}},
    {0x70, {0x07, 0x07, 0x04, 0x0E, 0x0F, 0x09, 0x07, 0x08, 0x03}},
    {0xE8, {0x34}},
    {0x62, {0x18, 0x0D, 0x71, 0xED, 0x70, 0x70, 0x18, 0x0F, 0x71, 0xEF, 0x70, 0x70}},
    {0x63, {0x18, 0x11, 0x71, 0xF1, 0x70, 0x70, 0x18, 0x13, 0x71, 0xF3, 0x70, 0x70}},
    {0x64, {0x28, 0x29, 0xF1, 0x01, 0xF1, 0x00, 0x07}},
    {0x66, {0x3C, 0x00, 0xCD, 0x67, 0x45, 0x45, 0x10, 0x00, 0x00, 0x00}},
    {0x67, {0x00, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x54, 0x10, 0x32, 0x98}},
    {0x74, {0x10, 0x85, 0x80, 0x00, 0x00, 0x4E, 0x00}},
    {0x98, {0x3E, 0x07}},
    {0x35, {}},
};

// The whole set-up: the core's sequence around the controller's own list,
// the module's inversion, MADCTL with BGR, the window and the black fill.
TEST_F(Colour, SetUpOfEachController) {
  struct Case {
    std::string type, connect;
    const Own& own;
    int w, h;
    uint8_t invert, madctl;
  };
  const Case cases[] = {
      {"st7735", "connect spi 0.0 15MHz mode0 8bit", kST7735Own, 128, 160, 0x20, 0xC8},
      {"st7735-black", "connect spi 0.0 15MHz mode0 8bit", kST7735Own, 128, 160, 0x20, 0xC0},
      {"st7735-green", "connect spi 0.0 15MHz mode0 8bit", kST7735Own, 128, 160, 0x20, 0xC8},
      {"ili9341", "connect spi 0.0 10MHz mode0 8bit", kILI9341Own, 240, 320, 0x20, 0x48},
      {"gc9a01", "connect spi 0.0 40MHz mode0 8bit", kGC9A01Own, 240, 240, 0x21, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    board.Take();
    auto d = display::New(block(c.type, ""));
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ((*d)->Size(), (image::Point{c.w, c.h}));
    EXPECT_EQ((*d)->String(), c.type);
    Wire w;
    w.ev = {"open spi 0.0", c.connect};
    w.pin("GPIO25", true).wait("50ms").pin("GPIO25", false).wait("50ms").pin("GPIO25", true).wait("50ms");
    w.cmd(0x01).wait("150ms").cmd(0x11).wait("5ms").cmd(0x3A, {0x55}).wait("10ms");
    for (const auto& [code, params] : c.own) w.cmd(code, params);
    w.cmd(c.invert).cmd(0x36, {c.madctl});
    // The green tab's glass starts 2 columns and 1 row into the memory.
    const int x0 = c.type == "st7735-green" ? 2 : 0, y0 = c.type == "st7735-green" ? 1 : 0;
    w.window(x0, x0 + c.w - 1, y0, y0 + c.h - 1).window(x0, x0 + c.w - 1, y0, y0 + c.h - 1);
    const int line = std::max(c.w, c.h);
    for (int i = 0; i < c.w * c.h / line; ++i) w.data(std::vector<uint8_t>(size_t(2 * line), 0));
    w.cmd(0x13).wait("10ms").cmd(0x29).wait("10ms").pin("GPIO18", true);
    auto got = board.Take().Events();
    std::erase(got, "close spi 0.0");  // the display this one replaces under its name
    EXPECT_EQ(Transcript(got), Transcript(w.ev));
    d->reset();
  }
}

// Every module's glass in every rotation: the MADCTL sent and the window of
// the set-up's fill, which covers the whole logical panel.
TEST_F(Colour, ModulesAreAddressedWhereTheirGlassIs) {
  struct Case {
    std::string type, size, rotate;
    std::string madctl, caset, raset;
  };
  const Case cases[] = {
      {"st7735", "128x160", "", "c8", "00 00 00 7f", "00 00 00 9f"},
      {"st7735", "128x160", "90", "a8", "00 00 00 9f", "00 00 00 7f"},
      {"st7735", "128x128", "", "c8", "00 02 00 81", "00 03 00 82"},
      {"st7735", "128x128", "90", "a8", "00 03 00 82", "00 02 00 81"},
      // The 1.44" modules' glass is on memory rows 1 to 128 of 132: turned
      // over, the window starts a row in.
      {"st7735", "128x128", "180", "08", "00 02 00 81", "00 01 00 80"},
      {"st7735", "128x128", "270", "68", "00 01 00 80", "00 02 00 81"},
      {"st7735", "80x160", "", "c8", "00 1a 00 69", "00 01 00 a0"},
      {"st7735", "80x160", "270", "68", "00 01 00 a0", "00 1a 00 69"},
      // Black tab: red-green-blue sub-pixels, no offset.
      {"st7735-black", "", "", "c0", "00 00 00 7f", "00 00 00 9f"},
      {"st7735-black", "128x160", "90", "a0", "00 00 00 9f", "00 00 00 7f"},
      {"st7735-black", "", "180", "00", "00 00 00 7f", "00 00 00 9f"},
      {"st7735-black", "", "270", "60", "00 00 00 9f", "00 00 00 7f"},
      // Green tab: blue-green-red, the glass 2 columns and 1 row in.
      {"st7735-green", "", "", "c8", "00 02 00 81", "00 01 00 a0"},
      {"st7735-green", "", "90", "a8", "00 01 00 a0", "00 02 00 81"},
      {"st7735-green", "", "180", "08", "00 02 00 81", "00 01 00 a0"},
      {"st7735-green", "0x0", "270", "68", "00 01 00 a0", "00 02 00 81"},
      {"ili9341", "", "", "48", "00 00 00 ef", "00 00 01 3f"},
      {"ili9341", "", "90", "28", "00 00 01 3f", "00 00 00 ef"},
      {"ili9341", "", "180", "88", "00 00 00 ef", "00 00 01 3f"},
      {"ili9341", "", "270", "e8", "00 00 01 3f", "00 00 00 ef"},
      // A smaller glass in the middle of the memory.
      {"ili9341", "200x300", "", "48", "00 14 00 db", "00 0a 01 35"},
      {"ili9341", "200x300", "90", "28", "00 0a 01 35", "00 14 00 db"},
      {"gc9a01", "", "", "08", "00 00 00 ef", "00 00 00 ef"},
      {"gc9a01", "", "90", "68", "00 00 00 ef", "00 00 00 ef"},
      {"gc9a01", "", "270", "a8", "00 00 00 ef", "00 00 00 ef"},
      {"gc9a01", "", "180", "c8", "00 00 00 ef", "00 00 00 ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.size + " " + c.rotate);
    board.Take();
    ASSERT_TRUE(display::New(block(c.type, c.size, c.rotate)));
    const auto ev = board.Take().Events();
    auto madctl = std::find(ev.begin(), ev.end(), "spi 0.0 write 36");
    ASSERT_NE(madctl, ev.end());
    EXPECT_EQ(madctl[2], "spi 0.0 write " + c.madctl);
    EXPECT_EQ(madctl[15], "spi 0.0 write 2a");  // the fill's window, after the set-up's unrotated one
    EXPECT_EQ(madctl[17], "spi 0.0 write " + c.caset);
    EXPECT_EQ(madctl[21], "spi 0.0 write " + c.raset);
  }
  // The 80 x 160 module's IPS glass is driven inverted.
  board.Take();
  ASSERT_TRUE(display::New(block("st7735", "80x160")));
  const auto ev = board.Take().Events();
  EXPECT_NE(std::find(ev.begin(), ev.end(), "spi 0.0 write 21"), ev.end());
  EXPECT_EQ(std::find(ev.begin(), ev.end(), "spi 0.0 write 20"), ev.end());
}

// These controllers read 16-bit pixels high byte first.
TEST_F(Colour, PixelsGoHighByteFirst) {
  auto d = display::New(block("ili9341", ""));
  ASSERT_TRUE(d);
  auto* dev = dynamic_cast<mipi::Device565*>(d->get());
  ASSERT_NE(dev, nullptr);
  board.Take();
  ASSERT_TRUE(dev->FillRectangle(10, 20, 2, 1, pixel::RGB565BE(0xF800)));
  Wire w;
  w.window(10, 11, 20, 20).data({0xF8, 0x00, 0xF8, 0x00});
  EXPECT_EQ(board.Take(), Transcript(w.ev));

  // A picture: red, green, blue and white, the rest of the panel black.
  image::NRGBA pic(image::Rect(0, 0, 4, 1));
  const uint8_t px[][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int x = 0; x < 4; ++x) pic.Set(x, 0, image::NRGBAColor{px[x][0], px[x][1], px[x][2], px[x][3]});
  ASSERT_TRUE(dev->DrawImage(pic));
  const auto ev = board.Take().Events();
  auto ramwr = std::find(ev.begin(), ev.end(), "spi 0.0 write 2c");
  ASSERT_LT(ramwr + 2, ev.end());
  EXPECT_TRUE(ramwr[2].starts_with("spi 0.0 write f8 00 07 e0 00 1f ff ff 00 00 00 00")) << ramwr[2];

  // A packed bitmap goes through the same byte order.
  auto bm = pixel::NewImage<pixel::RGB565BE>(2, 1);
  bm.SetPixel(0, 0, pixel::RGB565BE(0x1234));
  bm.SetPixel(1, 0, pixel::RGB565BE(0xABCD));
  ASSERT_TRUE(dev->DrawBitmap(0, 0, bm));
  Wire b;
  b.window(0, 1, 0, 0).data({0x12, 0x34, 0xAB, 0xCD});
  EXPECT_EQ(board.Take(), Transcript(b.ev));
}

// Without a data/command line the port runs 9-bit words: each byte in a
// 16-bit unit (low byte first), bit 8 set for data.
TEST_F(Colour, NineBitWordsWithoutDataCommandLine) {
  config::Display cfg = block("st7735", "");
  cfg.DC = "";
  auto d = display::New(cfg);
  ASSERT_TRUE(d) << d.error().Message();
  const auto ev = board.Take().Events();
  EXPECT_EQ(ev[1], "connect spi 0.0 15MHz mode0 9bit");
  auto colmod = std::find(ev.begin(), ev.end(), "spi 0.0 write 3a 00");
  ASSERT_NE(colmod, ev.end());
  EXPECT_EQ(colmod[1], "spi 0.0 write 55 01");
  for (const std::string& e : ev) EXPECT_FALSE(e.starts_with("gpio GPIO24")) << e;
  auto* dev = dynamic_cast<mipi::Device565*>(d->get());
  ASSERT_TRUE(dev->FillRectangle(0, 0, 1, 1, pixel::RGB565BE(0xF81F)));
  const auto fill = board.Take().Events();
  EXPECT_EQ(fill.front(), "spi 0.0 write 2a 00");
  EXPECT_EQ(fill[1], "spi 0.0 write 00 01 00 01 00 01 00 01");
  EXPECT_EQ(fill.back(), "spi 0.0 write f8 01 1f 01");
}

TEST_F(Colour, FactoryAttributes) {
  struct Case {
    std::string type, size, freq, reset = "GPIO25", bl = "GPIO18";
    std::string want;  // an error, or the connect event
  };
  const Case cases[] = {
      {.type = "st7735", .size = "132x162", .freq = "", .want = "connect spi 0.0 15MHz mode0 8bit"},
      {.type = "st7735",
       .size = "133x160",
       .freq = "",
       .want = "invalid panel size 133x160: the width must be from 1 to 132 and the height from 1 to 162"},
      {.type = "st7735",
       .size = "128x163",
       .freq = "",
       .want = "invalid panel size 128x163: the width must be from 1 to 132 and the height from 1 to 162"},
      {.type = "gc9a01",
       .size = "240x241",
       .freq = "",
       .want = "invalid panel size 240x241: each side must be from 1 to 240"},
      {.type = "ili9341",
       .size = "-1x320",
       .freq = "",
       .want = "invalid panel size -1x320: the width must be from 1 to 240 and the height "
               "from 1 to 320"},
      {.type = "ili9341", .size = "", .freq = "32MHz", .want = "connect spi 0.0 32MHz mode0 8bit"},
      {.type = "gc9a01",
       .size = "",
       .freq = "fast",
       .want = "invalid frequency \"fast\": the unit must be Hz, as in 800kHz or 4MHz"},
      {.type = "st7735", .size = "", .freq = "", .reset = "", .want = "invalid reset pin: invalid pin \"\""},
      {.type = "ili9341", .size = "", .freq = "", .bl = "GPIO99", .want = "invalid bl pin: invalid pin \"GPIO99\""},
      {.type = "st7735-green",
       .size = "128x128",
       .freq = "",
       .want = "invalid panel size 128x128: st7735-green modules are 128x160"},
      {.type = "st7735-black", .size = "128x0", .freq = "", .want = "connect spi 0.0 15MHz mode0 8bit"},
      {.type = "st7735-black",
       .size = "120x160",
       .freq = "",
       .want = "invalid panel size 120x160: st7735-black modules are 128x160"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.size + " " + c.freq);
    config::Display cfg = block(c.type, c.size);
    cfg.Freq = c.freq;
    cfg.Reset = c.reset;
    cfg.BL = c.bl;
    board.Take();
    auto d = display::New(cfg);
    if (c.want.starts_with("connect")) {
      ASSERT_TRUE(d) << d.error().Message();
      EXPECT_EQ(board.Take()[1], c.want);
    } else {
      ASSERT_FALSE(d);
      EXPECT_TRUE(d.error().Message().starts_with(c.want)) << d.error().Message();
    }
  }
  // Configure itself refuses a glass larger than the memory, before the wire.
  auto port = hardware::OpenSPI("0.0");
  auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(10), hardware::SPIMode::Mode0, 8);
  auto dev = mipi::New(ili9341::kController, *conn, *hardware::LookupPinOut("GPIO25"),
                       *hardware::LookupPinOut("GPIO24"), nullptr, *hardware::LookupPinOut("GPIO18"));
  board.Take();
  auto st = mipi::Configure(*dev, ili9341::kController, 241, 320, display::NoRotation);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "invalid panel size 241x320: the width must be from 1 to 240 and the height from 1 to 320");
  EXPECT_EQ(board.Take(), Transcript{});

  // A side of 0 is the controller's default side.
  auto d = display::New(block("st7735", "0x0"));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->Size(), (image::Point{128, 160}));
}

TEST_F(Colour, HaltSwitchesTheBacklightOffAndKeepsTheDeviceUsable) {
  auto d = display::New(block("gc9a01", ""));
  ASSERT_TRUE(d);
  board.Take();
  ASSERT_TRUE((*d)->Halt());
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO18 low"}));
  (*d)->Set(0, 0, image::RGBAColor{0, 0, 255, 255});
  Wire w;
  w.window(0, 0, 0, 0).data({0x00, 0x1F});
  EXPECT_EQ(board.Take(), Transcript(w.ev));
}

}  // namespace

// Modules with the backlight pin tied high: no line to switch, so the set-up
// ends at DISPON, and rest and halt darken the glass by command: display
// off, then sleep in (no sooner than 120 ms after the last sleep out);
// awake again is sleep out, 5 ms, display on.
TEST_F(Colour, WithoutABacklightLineRestAndHaltGoByCommand) {
  for (const std::string type : {"st7735", "st7735-black", "st7735-green", "ili9341", "gc9a01"}) {
    SCOPED_TRACE(type);
    config::Display cfg = block(type, "");
    cfg.BL = "";
    board.Take();
    auto d = display::New(cfg);
    ASSERT_TRUE(d) << d.error().Message();
    auto ev = board.Take().Events();
    std::erase(ev, "close spi 0.0");  // the display this one replaces under its name
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[ev.size() - 3], "spi 0.0 write 29");
    EXPECT_EQ(ev.back(), "wait 10ms");
    for (const std::string& e : ev) EXPECT_FALSE(e.starts_with("gpio GPIO18")) << e;

    auto* r = dynamic_cast<display::rester*>(d->get());
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->SetRest(display::rester::Rest::Dim));
    Wire off;
    off.cmd(0x28).wait("85ms").cmd(0x10).wait("5ms");
    EXPECT_EQ(board.Take(), Transcript(off.ev));
    ASSERT_TRUE(r->SetRest(display::rester::Rest::Off));  // already dark
    EXPECT_EQ(board.Take(), Transcript{});
    ASSERT_TRUE(r->SetRest(display::rester::Rest::Awake));
    Wire on;
    on.cmd(0x11).wait("5ms").cmd(0x29);
    EXPECT_EQ(board.Take(), Transcript(on.ev));
    ASSERT_TRUE((*d)->Halt());
    Wire halt;
    halt.cmd(0x28).wait("115ms").cmd(0x10).wait("5ms");
    EXPECT_EQ(board.Take(), Transcript(halt.ev));
    d->reset();
  }
  // With the line, rest stays on the line alone.
  board.Take();
  auto d = display::New(block("ili9341", ""));
  ASSERT_TRUE(d);
  board.Take();
  ASSERT_TRUE(dynamic_cast<display::rester*>(d->get())->SetRest(display::rester::Rest::Off));
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO18 low"}));
}
