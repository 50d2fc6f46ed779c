// The SSD1306 driver on the fake board: what the controller receives.
#include "display/oled/windowed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "hardware/fake/fake.h"
#include "hardware/pin.h"
#include "image/draw.h"
#include "pixel/color.h"
#include "pixel/pictures.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Bytes = std::vector<uint8_t>;

// The whole set-up of a default 128 x 64 panel, sent as one command transfer. It is the same bytes
// on I2C and on SPI, and tests compare it verbatim. GetInitCmdOptions also checks that
// InitialisationBlock with DefaultOptions starts with it.
const std::string kInit128x64 =
    "ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 3f 20 00 21 00 7f 22 00 07 af";

// Full white at full alpha. Set with it turns a pixel's bit on.
const image::Color kWhite = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
// Black at full alpha. Set with it turns a pixel's bit back off, which ChangedRegion counts as a
// change.
const image::Color kBlack = image::RGBA64Color{0, 0, 0, 0xFFFF};

// Every I2C command transfer is recorded with a leading 00, and every data transfer with a leading
// 40. The two helpers build those events for address 0x3c on bus 1.
std::string cmd(const std::string& hex) { return "i2c 1 0x3c write 00 " + hex; }
std::string data(const Bytes& b) { return "i2c 1 0x3c write 40 " + HexBytes(b); }

// One page of an update over I2C: position command, then the data bytes.
void page(Transcript& t, int p, int col, const Bytes& bytes, const std::string& lead = "") {
  // The page byte is 0xB0 | p, and the column is split into its low nibble and 0x10 | its high
  // nibble. For example, page 2 at column 10 gives "b2 0a 10", and column 20 (0x14) gives "b2 04
  // 11".
  t.push_back(cmd(lead + HexBytes({uint8_t(0xB0 | p), uint8_t(col & 0x0F), uint8_t(0x10 | (col >> 4))})));
  t.push_back(data(bytes));
}

// An empty size is taken as 128 x 64, as InitialisationOnBothTransports shows. No bus is named,
// yet the transcripts show bus 1 being opened.
config::Display i2cBlock(std::string size = "") {
  config::Display d;
  d.Name = "oled";
  d.Type = "ssd1306";
  d.Size = std::move(size);
  d.Address = "3c";
  return d;
}

// No address, size or reset line is set, so no reset pulse appears. The DC line GPIO24 must exist
// on the board, which is why the fixture adds it.
config::Display spiBlock() {
  config::Display d;
  d.Name = "oled";
  d.Type = "ssd1306";
  d.Bus = "spi0";
  d.Port = "0.0";
  d.DC = "GPIO24";
  return d;
}

// Each test gets a fresh fake board with I2C bus 1, SPI port 0.0 and pin GPIO24. Tests that need
// more pins add them themselves.
class SSD1306 : public testing::Test {
 protected:
  SSD1306() { board.AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO24"); }

  // A 128 x 64 panel on I2C with its creation and its first full update done.
  std::shared_ptr<oled::windowed::Dev> Ready(std::string size = "") {
    // A refresh with nothing drawn sends nothing, so a dark pixel is drawn first. That leaves the
    // frame all zero and gives the refresh below its first full update to make. Later tests on
    // this device then see only partial updates.
    auto d = Make(i2cBlock(std::move(size)));
    d->Set(0, 0, kBlack);
    EXPECT_TRUE(d->Refresh());
    board.Take();
    return d;
  }

  // Creation events are discarded so that each test compares only what follows. On failure the
  // test is marked failed and nullptr comes back. The cast reaches members such as Scroll and
  // Write that the generic display type lacks.
  std::shared_ptr<oled::windowed::Dev> Make(const config::Display& cfg) {
    auto d = oled::windowed::newDevice(cfg);
    EXPECT_TRUE(d) << d.error().Message();
    board.Take();
    return d ? std::dynamic_pointer_cast<oled::windowed::Dev>(*d) : nullptr;
  }

  Board board;
};

TEST_F(SSD1306, InitialisationOnBothTransports) {
  auto i2c = oled::windowed::newDevice(i2cBlock());
  ASSERT_TRUE(i2c) << i2c.error().Message();
  EXPECT_EQ(board.Take(), (Transcript{"open i2c 1", cmd(kInit128x64)}));
  EXPECT_EQ((*i2c)->Size(), image::Pt(128, 64));
  EXPECT_EQ((*i2c)->String(), "ssd1306.Dev{I2C1(0x3c), (128,64)}");

  auto spi = oled::windowed::newDevice(spiBlock());
  ASSERT_TRUE(spi) << spi.error().Message();
  // On SPI the port is connected at 3.3MHz and DC is driven low once. After that the whole block
  // goes out in a single SPI write.
  EXPECT_EQ(board.Take(), (Transcript{"open spi 0.0", "connect spi 0.0 3.3MHz mode0 8bit", "gpio GPIO24 low",
                                      "spi 0.0 write " + kInit128x64}));
  EXPECT_EQ((*spi)->String(), "ssd1306.Dev{SPI0.0(3.3MHz,mode0,8bit), GPIO24, (128,64)}");
}

TEST_F(SSD1306, SizesAndComPins) {
  struct Case {
    std::string size;
    std::string init;  // empty: fails with err
    std::string err;
  };
  const std::vector<Case> cases = {
      {"128x64", kInit128x64, ""},
      // Narrower panels sit on the middle segments: the column window starts
      // at (128 - W) / 2.
      {"64x48", "ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 2f 20 00 21 20 5f 22 00 05 af", ""},
      {"72x40", "ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 27 20 00 21 1c 63 22 00 04 af", ""},
      // Wide, short panels are wired for the sequential COM pin configuration.
      {"128x32", "ae d3 00 40 a1 c8 da 02 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 1f 20 00 21 00 7f 22 00 03 af", ""},
      {"96x16", "ae d3 00 40 a1 c8 da 02 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 0f 20 00 21 10 6f 22 00 01 af", ""},
      {"64x32", "ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 1f 20 00 21 20 5f 22 00 03 af", ""},
      // The controller scans 16 rows at least: an 8-row panel asks for 16.
      {"128x8", "ae d3 00 40 a1 c8 da 02 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 0f 20 00 21 00 7f 22 00 00 af", ""},
      {"8x8", "ae d3 00 40 a1 c8 da 12 81 ff a4 a6 d5 f0 8d 14 d9 f1 db 40 2e a8 0f 20 00 21 3c 43 22 00 00 af", ""},
      {"132x64", "", "ssd1306: invalid width 132"},
      {"100x64", "", "ssd1306: invalid width 100"},
      {"0x64", "", "ssd1306: invalid width 0"},
      {"128x72", "", "ssd1306: invalid height 72"},
      {"128x4", "", "ssd1306: invalid height 4"},
      {"128x-8", "", "ssd1306: invalid height -8"},
      {"12ax64", "", "invalid size \"12ax64\": "},
  };
  // A refused size may still open and close the bus, because only events starting with "i2c "
  // count as reaching the panel. An open event begins with "open".
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    auto d = oled::windowed::newDevice(i2cBlock(tc.size));
    if (tc.init.empty()) {
      ASSERT_FALSE(d);
      EXPECT_TRUE(d.error().Message().starts_with(tc.err)) << d.error().Message();
      // Nothing reaches the panel for a size that is refused.
      const Transcript t = board.Take();
      for (const auto& e : t.Events()) EXPECT_FALSE(e.starts_with("i2c ")) << e;
      continue;
    }
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(board.Take(), (Transcript{"open i2c 1", cmd(tc.init)}));
    // Resetting the only shared_ptr destroys the device, and the next transcript must then hold
    // exactly the bus close.
    d->reset();
    EXPECT_EQ(board.Take(), (Transcript{"close i2c 1"})) << "the bus closes with the display";
  }
}

TEST_F(SSD1306, GetInitCmdOptions) {
  struct Case {
    oled::windowed::Options opts;
    std::string want;
  };
  // `with` copies DefaultOptions and changes one field, so each case differs from the defaults in
  // only the option it names.
  auto with = [](auto change) {
    oled::windowed::Options o = oled::windowed::DefaultOptions;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {oled::windowed::DefaultOptions, kInit128x64},
      {with([](auto& o) { o.Rotated = true; }), "ae d3 00 40 a0 c0 da 12"},
      {with([](auto& o) { o.MirrorHorizontal = true; }), "ae d3 00 40 a0 c8 da 12"},
      {with([](auto& o) { o.MirrorVertical = true; }), "ae d3 00 40 a1 c0 da 12"},
      {with([](auto& o) { o.Sequential = true; }), "ae d3 00 40 a1 c8 da 02"},
      {with([](auto& o) { o.SwapTopBottom = true; }), "ae d3 00 40 a1 c8 da 32"},
      {with([](auto& o) { o.Sequential = o.SwapTopBottom = true; }), "ae d3 00 40 a1 c8 da 22"},
  };
  // The configuration path changes no option on the record itself.
  EXPECT_FALSE(oled::windowed::DefaultOptions.Sequential);
  for (const auto& tc : cases) {
    // The block is built without a bus or a device. Its length stays 32 bytes for every option
    // combination shown, and only its opening bytes are compared.
    const Bytes b = oled::windowed::InitialisationBlock(tc.opts);
    ASSERT_EQ(b.size(), 32u);
    EXPECT_TRUE(HexBytes(b).starts_with(tc.want)) << HexBytes(b);
  }
}

TEST_F(SSD1306, CreationErrors) {
  struct Case {
    std::string name;
    config::Display cfg;
    std::string err;
  };
  // Each case starts from a working block and changes one field, so the error can come only from
  // that field.
  auto i2c = [](auto change) {
    auto d = i2cBlock();
    change(d);
    return d;
  };
  auto spi = [](auto change) {
    auto d = spiBlock();
    change(d);
    return d;
  };
  const std::vector<Case> cases = {
      {"empty address", i2c([](auto& d) { d.Address = ""; }), "invalid I2C address \"\": "},
      {"bad address", i2c([](auto& d) { d.Address = "zz"; }), "invalid I2C address \"zz\": "},
      {"missing bus", i2c([](auto& d) { d.Bus = "i2c7"; }), "error opening I2C bus \"i2c7\": "},
      {"no dc", spi([](auto& d) { d.DC = ""; }), "ssd1306: 3-wire SPI mode is not yet implemented"},
      {"unknown dc", spi([](auto& d) { d.DC = "GPIO99"; }),
       "invalid dc pin \"GPIO99\": invalid GPIO pin \"GPIO99\": not found"},
      {"invalid dc", spi([](auto& d) { d.DC = "INVALID"; }),
       "invalid dc pin \"INVALID\": invalid GPIO pin \"INVALID\": not found"},
      {"missing port", spi([](auto& d) { d.Port = "3.1"; }), "opening SPI port \"3.1\" failed: "},
  };
  // Only the start of each message is compared, because the tail comes from the layer below: the
  // bus, the port or the pin lookup.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto d = oled::windowed::newDevice(tc.cfg);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Message().starts_with(tc.err)) << d.error().Message();
  }
  // 3-wire SPI connects with 9-bit words and sends nothing; the failed
  // creation drops the port, which closes.
  board.Take();
  auto cfg = spiBlock();
  cfg.DC = "";
  ASSERT_FALSE(oled::windowed::newDevice(cfg));
  EXPECT_EQ(board.Take(), (Transcript{"open spi 0.0", "connect spi 0.0 3.3MHz mode0 9bit", "close spi 0.0"}));
}

// What the I2C path logs, without the time field.
TEST_F(SSD1306, I2CLogEntries) {
  // Log output goes to a temporary file, with the terminal layout off so entries are key=value
  // lines, at debug level. Output goes back to descriptor 2 at info level before the file is read.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  base::log::SetOutput(fileno(f));
  base::log::SetTerminalLayout(false);
  base::log::SetLevel(base::log::Level::Debug);
  auto cfg = i2cBlock("128x32");
  cfg.Bus = "i2c1";
  EXPECT_TRUE(oled::windowed::newDevice(cfg));
  cfg.Bus = "i2c7";
  EXPECT_FALSE(oled::windowed::newDevice(cfg));
  base::log::SetOutput(2);
  base::log::SetLevel(base::log::Level::Info);

  std::string all(4096, '\0');
  // pread reads from offset 0 whatever the file position is. At most 4096 bytes are read, and a
  // failed read is clamped to an empty string.
  all.resize(size_t(std::max<ssize_t>(0, ::pread(fileno(f), all.data(), all.size(), 0))));
  std::fclose(f);
  std::vector<std::string> lines;
  // Only newline-terminated lines are taken. Each line is cut at "level=", so the time field
  // before it never reaches the comparison.
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = all.substr(start, end - start);
    lines.push_back(line.substr(line.find("level=")));
  }
  // Two entries per attempt are expected. The failed open of i2c7 is logged as a warning carrying
  // the system error, and the expected lines show the attributes in alphabetical order.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "level=debug msg=\"opening I2C bus\" bus=i2c1 mode=i2c size=128x32 type=ssd1306",
                "level=debug msg=\"starting display\" i2c_addr=0x3c i2c_bus=I2C1 mode=i2c size=128x32 type=ssd1306",
                "level=debug msg=\"opening I2C bus\" bus=i2c7 mode=i2c size=128x32 type=ssd1306",
                "level=warning msg=\"opening I2C bus failed\" bus=i2c7 error=\"open /dev/i2c-7: no such file or "
                "directory\" mode=i2c size=128x32 type=ssd1306",
            }));
}

TEST_F(SSD1306, TransportFailuresDuringCreation) {
  // FailAt counts operations from now. On SPI the first is the open and the second is the connect,
  // whose error is wrapped with the port name yet still matches the injected one.
  board.FailAt(2);  // open spi, connect
  auto d = oled::windowed::newDevice(spiBlock());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "connecting on SPI port \"0.0\" failed: injected failure");
  EXPECT_TRUE(base::Is(d.error(), Board::InjectedError()));

  board.Take();
  // On I2C the second operation is the initialisation write, and its failure comes back with no
  // added context.
  board.FailAt(2);  // open i2c, the initialisation block
  d = oled::windowed::newDevice(i2cBlock());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "injected failure");
}

// The frame starts all dark. Refresh does nothing until something is drawn, and then the first
// update sends every page at full width, even pages with no lit pixel.
TEST_F(SSD1306, FirstUpdateSendsEveryPage) {
  auto d = Make(i2cBlock("128x32"));
  EXPECT_TRUE(d->Refresh());  // nothing drawn yet
  EXPECT_TRUE(board.Take().empty());

  d->Set(1, 0, kWhite);
  ASSERT_TRUE(d->Refresh());
  Transcript want;
  Bytes first(128, 0);
  first[1] = 0x01;
  page(want, 0, 0, first);
  for (int p = 1; p < 4; p++) page(want, p, 0, Bytes(128, 0));
  EXPECT_EQ(board.Take(), want);
}

// A partial refresh sends one rectangle: the changed columns across the changed pages. Pixel (10,
// 20) is on page 20 / 8 = 2, bit 20 % 8 = 4, which gives 0x10, and the only column sent is column
// 10.
TEST_F(SSD1306, ChangedRegion) {
  auto d = Ready();

  d->Set(10, 20, kWhite);
  ASSERT_TRUE(d->Refresh());
  EXPECT_EQ(board.Take(), (Transcript{cmd("b2 0a 10"), data({0x10})}));

  d->Set(20, 20, kWhite);
  ASSERT_TRUE(d->Refresh());
  EXPECT_EQ(board.Take(), (Transcript{cmd("b2 04 11"), data({0x10})}));

  // Nothing changed: nothing sent.
  ASSERT_TRUE(d->Refresh());
  EXPECT_TRUE(board.Take().empty());

  // The changes at columns 3 and 100, on pages 0 and 7, widen the rectangle to columns 3..100 and
  // pages 0..7. That is 98 bytes per page, so the unchanged pixels at (10, 20) and (20, 20) are
  // sent again.
  d->Set(3, 0, kWhite);
  d->Set(100, 63, kWhite);
  ASSERT_TRUE(d->Refresh());
  Transcript want;
  for (int p = 0; p < 8; p++) {
    Bytes cols(98, 0);
    if (p == 0) cols[0] = 0x01;
    if (p == 2) cols[10 - 3] = cols[20 - 3] = 0x10;
    if (p == 7) cols[97] = 0x80;
    page(want, p, 3, cols);
  }
  EXPECT_EQ(board.Take(), want);

  // Switching a pixel back off is a change too.
  d->Set(100, 63, kBlack);
  ASSERT_TRUE(d->Refresh());
  // Pixel (100, 63) is on page 7, bit 7, at column 100 = 0x64, which gives "b7 04 16". The byte
  // sent is now 0.
  EXPECT_EQ(board.Take(), (Transcript{cmd("b7 04 16"), data({0x00})}));
}

// A narrower panel's columns start at (128 - W) / 2 in the controller, in the
// full update and in every partial one.
TEST_F(SSD1306, NarrowPanelsAreAddressedAtTheMiddleColumns) {
  struct Case {
    std::string size;
    int first;
  } cases[] = {{"64x48", 32}, {"64x32", 32}, {"72x40", 28}, {"96x16", 16}, {"128x32", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto d = Make(i2cBlock(c.size));
    const image::Point size = d->Size();
    d->Set(0, 0, kWhite);
    ASSERT_TRUE(d->Refresh());
    Transcript want;
    for (int p = 0; p < size.Y / 8; p++) {
      Bytes bytes(size_t(size.X), 0);
      if (p == 0) bytes[0] = 0x01;
      page(want, p, c.first, bytes);
    }
    EXPECT_EQ(board.Take(), want);
    // Pixel (W - 1, 9) is page 1, bit 1, which gives 0x02. A 72-wide panel sends it at controller
    // column 28 + 71 = 99, alone in its update.
    d->Set(size.X - 1, 9, kWhite);
    ASSERT_TRUE(d->Refresh());
    want = Transcript{};
    page(want, 1, c.first + size.X - 1, {0x02});
    EXPECT_EQ(board.Take(), want);
  }
}

// On SPI a named reset line is pulsed before the set-up: low for at least
// 3 us, high, and a wait before the first command.
TEST_F(SSD1306, SPIResetsThePanelWhenResetIsNamed) {
  // The pulse comes after the connect and before DC is driven and the block is written. Both waits
  // are 10 microseconds here.
  board.AddPin("GPIO25");
  auto cfg = spiBlock();
  cfg.Reset = "GPIO25";
  auto made = oled::windowed::newDevice(cfg);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(board.Take(),
            (Transcript{"open spi 0.0", "connect spi 0.0 3.3MHz mode0 8bit", "gpio GPIO25 low", "wait 10\u00b5s",
                        "gpio GPIO25 high", "wait 10\u00b5s", "gpio GPIO24 low", "spi 0.0 write " + kInit128x64}));
  made->reset();
  board.Take();

  // The reset pin is looked up before the port is opened, so an unknown pin leaves the board
  // untouched. The typed PinNotFound error stays reachable through the wrapping.
  cfg.Reset = "GPIO98";
  auto d = oled::windowed::newDevice(cfg);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "invalid reset pin \"GPIO98\": invalid GPIO pin \"GPIO98\": not found");
  EXPECT_NE(base::As<hardware::PinNotFound>(d.error()), nullptr);
  EXPECT_TRUE(board.Take().empty()) << "refused before the port is opened";

  // A failing pulse fails the creation before anything is sent.
  board.FailPin("GPIO25");
  cfg.Reset = "GPIO25";
  d = oled::windowed::newDevice(cfg);
  ASSERT_FALSE(d);
  EXPECT_TRUE(base::Is(d.error(), Board::InjectedError()));
  const Transcript t = board.Take();
  for (const auto& e : t.Events()) EXPECT_FALSE(e.starts_with("spi 0.0 write")) << e;
}

TEST_F(SSD1306, OneLineInTwoRolesIsRefused) {
  auto cfg = spiBlock();
  // A line named as both DC and reset is refused before any bus or pin is touched.
  cfg.Reset = "GPIO24";
  auto d = oled::windowed::newDevice(cfg);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "pin GPIO24 used as both dc and reset");
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(SSD1306, DrawingTheSamePictureTwiceSendsNothingTheSecondTime) {
  auto d = Make(i2cBlock());
  auto pics = testpic::All(image::Rect(0, 0, 128, 64));
  ASSERT_TRUE(d->DrawImage(*pics[0].img));
  // The first draw makes a full update of 8 pages, each one command and one data transfer, which
  // gives 16 events. A second identical draw leaves nothing to send.
  EXPECT_EQ(board.Take().size(), 16u);
  ASSERT_TRUE(d->DrawImage(*pics[0].img));
  ASSERT_TRUE(d->Refresh());
  EXPECT_TRUE(board.Take().empty());
}

// The picture reaches the wire as the generic Set/At compositing would make
// it, whatever the picture's type; pictures smaller than the panel leave the
// rest of the surface as it was.
TEST_F(SSD1306, DrawImageEqualsGenericCompositing) {
  // The pictures are smaller than the panel, so pixel (127, 63) lies outside them and must stay
  // lit.
  for (const auto& pic : testpic::All(image::Rect(0, 0, 120, 61), 11)) {
    SCOPED_TRACE(pic.name);
    auto d = Make(i2cBlock());
    d->Set(127, 63, kWhite);  // outside the picture, kept
    ASSERT_TRUE(d->DrawImage(*pic.img));

    pixel::VerticalLSB want(image::Rect(0, 0, 128, 64));
    want.SetBit(127, 63, true);
    image::detail::DrawGeneric(want, want.Bounds(), *pic.img, {0, 0});
    Transcript t;
    // The expected buffer holds 128 bytes per page, with row y in bit y % 8. The whole of every
    // page is sent because this is the device's first update.
    for (int p = 0; p < 8; p++) page(t, p, 0, Bytes(want.Pix().begin() + p * 128, want.Pix().begin() + (p + 1) * 128));
    EXPECT_EQ(board.Take(), t);
    for (int y = 0; y < 64; y += 7) {
      // Only every fifth column of every seventh row is read back, which samples the surface
      // rather than checking it exhaustively.
      for (int x = 0; x < 128; x += 5) EXPECT_EQ(d->At(x, y), want.At(x, y)) << x << "," << y;
    }
  }
}

TEST_F(SSD1306, DrawWindowAndFullFrameVerticalImage) {
  auto d = Ready();
  image::Gray white(image::Rect(0, 0, 4, 4));
  for (auto& v : white.Pix) v = 0xFF;
  // The destination rectangle (8, 6)-(10, 9) takes 2 columns by 3 rows from the source at (1, 1).
  // Rows 6 and 7 are page 0, bits 6 and 7, which gives 0xC0. Row 8 is page 1, bit 0, which gives
  // 0x01.
  ASSERT_TRUE(d->Draw(image::Rect(8, 6, 10, 9), white, {1, 1}));  // 2 x 3 pixels at (8, 6)
  EXPECT_EQ(board.Take(), (Transcript{cmd("b0 08 10"), data({0xC0, 0xC0}), cmd("b1 08 10"), data({0x01, 0x01})}));

  // A whole-panel vertical image is sent as it is; the drawing surface stays.
  pixel::VerticalLSB frame(image::Rect(0, 0, 128, 64));
  frame.Pix()[5 * 128 + 77] = 0x5A;
  // Against what the panel holds, the frame differs at columns 8..77 on pages 0..5. That covers
  // the old block and the new byte, so 70 bytes go out per page.
  ASSERT_TRUE(d->Draw(frame.Bounds(), frame, {0, 0}));
  Transcript want;
  for (int p = 0; p < 6; p++) {
    Bytes cols(70, 0);  // the frame replaces the block drawn before
    if (p == 5) cols[77 - 8] = 0x5A;
    page(want, p, 8, cols);
  }
  EXPECT_EQ(board.Take(), want);
  // The vertical frame went to the panel directly, so the surface still reads the white block
  // drawn before it.
  EXPECT_EQ(d->At(8, 6).RGBA(), (image::RGBA64Value{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
}

TEST_F(SSD1306, Write) {
  auto d = Ready("64x16");
  // A 64 x 16 panel takes 64 * 16 / 8 = 128 bytes. 127 are refused before anything is sent.
  auto n = d->Write(Bytes(127, 0xFF));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "ssd1306: invalid pixel stream length; expected 128 bytes, got 127 bytes");
  EXPECT_TRUE(board.Take().empty());

  Bytes frame(128, 0);
  // Byte 64 + 2 is page 1, column 2. On a 64-wide panel that is controller column 32 + 2 = 34,
  // which gives "b1 02 12". Only that byte differs, so only it is sent, and Write reports the full
  // 128 bytes.
  frame[64 + 2] = 0x81;
  n = d->Write(frame);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 128);
  // Column 2 of a 64-wide panel is the controller's column 32 + 2.
  EXPECT_EQ(board.Take(), (Transcript{cmd("b1 02 12"), data({0x81})}));
}

TEST_F(SSD1306, ScrollAndTheFullUpdateAfterIt) {
  struct Case {
    oled::windowed::ScrollDirection o;
    oled::windowed::ScrollInterval rate;
    int start, end;
    std::string want;
  };
  // An end of -1 is accepted, while -2 is refused in ScrollArgumentErrors. Start and end must be
  // multiples of 8 within the 64 rows, and start must be below end.
  const std::vector<Case> cases = {
      {oled::windowed::Left, oled::windowed::Frames2, 0, -1, "27 00 00 07 07 00 ff 2f"},
      {oled::windowed::Right, oled::windowed::Frames256, 16, 48, "26 00 02 03 05 00 ff 2f"},
      {oled::windowed::UpRight, oled::windowed::Frames5, 8, 32, "29 00 01 00 03 01 2f"},
      {oled::windowed::UpLeft, oled::windowed::Frames25, 56, 64, "2a 00 07 06 07 01 2f"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    auto d = Ready();
    ASSERT_TRUE(d->Scroll(tc.o, tc.rate, tc.start, tc.end));
    EXPECT_EQ(board.Take(), (Transcript{cmd(tc.want)}));
    // Once the panel has scrolled, its memory no longer matches the copy. The next refresh
    // therefore resends every page even though nothing was drawn.
    ASSERT_TRUE(d->Refresh());  // unchanged picture, but the panel moved it
    Transcript want;
    for (int p = 0; p < 8; p++) page(want, p, 0, Bytes(128, 0));
    EXPECT_EQ(board.Take(), want);
    ASSERT_TRUE(d->StopScroll());
    ASSERT_TRUE(d->Refresh());
    // The stop command is the only event: the refresh after it finds nothing changed.
    EXPECT_EQ(board.Take(), (Transcript{cmd("2e")}));
  }
}

TEST_F(SSD1306, ScrollArgumentErrors) {
  struct Case {
    int start, end;
    std::string err;
  };
  const std::vector<Case> cases = {
      {4, -1, "invalid startLine 4"}, {16, 16, "startLine (16) must be lower than endLine (16)"},
      {0, 72, "invalid endLine 72"},  {-8, 8, "invalid startLine -8"},
      {0, 20, "invalid endLine 20"},  {8, -2, "startLine (8) must be lower than endLine (-2)"},
  };
  auto d = Ready();
  for (const auto& tc : cases) {
    auto st = d->Scroll(oled::windowed::Left, oled::windowed::Frames2, tc.start, tc.end);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), tc.err);
  }
  EXPECT_TRUE(board.Take().empty());
  // Refused arguments leave the copy trusted, so no full update is forced.
  ASSERT_TRUE(d->Refresh());  // a refused scroll does not force a full update
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(SSD1306, PanelControls) {
  auto d = Ready();
  ASSERT_TRUE(d->SetContrast(0x42));
  ASSERT_TRUE(d->SetDisplayStartLine(63));
  ASSERT_TRUE(d->Invert(true));
  ASSERT_TRUE(d->Invert(false));
  EXPECT_EQ(board.Take(), (Transcript{cmd("81 42"), cmd("7f"), cmd("a7"), cmd("a6")}));
  // 63 is accepted and 64 refused, and nothing is sent for the refused value.
  auto st = d->SetDisplayStartLine(64);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ssd1306: invalid startLine 64");
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(SSD1306, HaltAndWakeUp) {
  auto d = Ready();
  ASSERT_TRUE(d->Halt());
  // A halted panel is not woken for another Halt, so each Halt sends only its own command.
  ASSERT_TRUE(d->Halt());  // a second Halt does not wake the panel first
  EXPECT_EQ(board.Take(), (Transcript{cmd("ae"), cmd("ae")}));

  d->Set(0, 8, kWhite);
  ASSERT_TRUE(d->Refresh());
  // The first transfer after a Halt carries the wake-up byte ahead of its own bytes, in the same
  // command write. Only that first transfer carries it.
  EXPECT_EQ(board.Take(), (Transcript{cmd("af b1 00 10"), data({0x01})}));

  // A command after Halt carries the wake-up in front of it.
  ASSERT_TRUE(d->Halt());
  ASSERT_TRUE(d->SetContrast(1));
  ASSERT_TRUE(d->SetContrast(2));
  EXPECT_EQ(board.Take(), (Transcript{cmd("ae"), cmd("af 81 01"), cmd("81 02")}));

  // A Halt that did not reach the panel leaves it awake.
  board.FailAt(1);
  ASSERT_FALSE(d->Halt());
  ASSERT_TRUE(d->SetContrast(3));
  EXPECT_EQ(board.Take(), (Transcript{cmd("ae") + " (failed)", cmd("81 03")}));
}

TEST_F(SSD1306, RestsItsGlass) {
  using Rest = display::rester::Rest;
  auto d = Ready();
  ASSERT_TRUE(d->SetRest(Rest::Dim));
  // A second Dim is refused as already in place and sends nothing. Off first restores the full
  // contrast, then switches off.
  ASSERT_TRUE(d->SetRest(Rest::Dim));  // already there: nothing sent
  ASSERT_TRUE(d->SetRest(Rest::Off));
  ASSERT_TRUE(d->SetRest(Rest::Awake));
  // Back to the set-up's full contrast, and on.
  EXPECT_EQ(board.Take(), (Transcript{cmd("81 00"), cmd("81 ff"), cmd("ae"), cmd("af")}));
}

TEST_F(SSD1306, HaltOnSPIWakesWithDataPending) {
  auto d = Make(spiBlock());
  ASSERT_TRUE(d->Halt());
  d->Set(0, 0, kWhite);
  ASSERT_TRUE(d->Refresh());
  Transcript t = board.Take();
  ASSERT_GE(t.size(), 6u);
  // On SPI the wake-up shares one DC-low write with the page command, and DC goes high only for
  // the page data. Only the first six events are checked.
  EXPECT_EQ(Transcript(std::vector(t.Events().begin(), t.Events().begin() + 6)),
            (Transcript{"gpio GPIO24 low", "spi 0.0 write ae", "gpio GPIO24 low", "spi 0.0 write af b0 00 10",
                        "gpio GPIO24 high", "spi 0.0 write " + HexBytes([] {
                                              Bytes b(128, 0);
                                              b[0] = 1;
                                              return b;
                                            }())}));
}

TEST_F(SSD1306, FailingTransferStopsTheUpdate) {
  auto d = Ready();
  d->Set(0, 0, kWhite);
  // Both pixels are in column 0, so the update covers that column on pages 0..7.
  d->Set(0, 63, kWhite);
  board.FailAt(2);  // the data of page 0
  auto st = d->Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "injected failure");
  // The failed data transfer of page 0 ends the update, and pages 1..7 are never attempted.
  EXPECT_EQ(board.Take(), (Transcript{cmd("b0 00 10"), data({0x01}) + " (failed)"}));
  // The copy already holds the new frame: the next refresh finds nothing to send.
  ASSERT_TRUE(d->Refresh());
  // The copy was updated before sending, so pixel (0, 63) never reaches the panel unless it is
  // drawn again.
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(SSD1306, AtAndColorModel) {
  auto d = Make(i2cBlock());
  EXPECT_EQ(d->At(0, 0), image::Color(pixel::Monochrome(0)));
  d->Set(0, 0, kWhite);
  EXPECT_EQ(d->At(0, 0).RGBA(), (image::RGBA64Value{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(d->At(1, 0).RGBA(), (image::RGBA64Value{0, 0, 0, 0xFFFF}));
  // A position outside the panel reads as opaque black.
  EXPECT_EQ(d->At(200, 0).RGBA(), (image::RGBA64Value{0, 0, 0, 0xFFFF}));
  // Half-intensity red at zero alpha converts to a lit bit.
  EXPECT_EQ(d->ColorModel().Convert(image::RGBA64Color{0x8000, 0, 0, 0}), image::Color(pixel::Bit{true}));
  EXPECT_EQ(d->Bounds(), image::Rect(0, 0, 128, 64));
}

}  // namespace
