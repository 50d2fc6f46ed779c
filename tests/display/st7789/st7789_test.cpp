// The ST7789 driver on the fake board: what the controller receives, byte by
// byte, pin by pin, wait by wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "display/registry.h"
#include "display/st7789/st7789.h"
#include "hardware/fake/fake.h"
#include "hardware/pin.h"
#include "image/image.h"
#include "image/wrapped.h"

namespace {

using hardware::fake::Board;
using hardware::fake::HexBytes;
using hardware::fake::Transcript;
using Device = st7789::DeviceOf<pixel::RGB565BE>;
using namespace std::chrono_literals;

// Expected traffic, built the way the controller sees it: GPIO24 is the
// data/command line, GPIO25 reset, GPIO8 chip select, GPIO18 backlight.
struct Wire {
  std::vector<std::string> ev;
  // Cleared for a panel with no data/command line; cmd then adds no GPIO24 events around the
  // command byte.
  bool dc = true;

  // A command byte goes out with GPIO24 low, and the line returns high before any parameters,
  // which travel as one separate write.
  Wire& cmd(uint8_t c, const std::vector<uint8_t>& params = {}) {
    if (dc) ev.push_back("gpio GPIO24 low");
    ev.push_back("spi 0.0 write " + HexBytes({c}));
    if (dc) ev.push_back("gpio GPIO24 high");
    if (!params.empty()) data(params);
    return *this;
  }
  Wire& data(const std::vector<uint8_t>& b) {
    ev.push_back("spi 0.0 write " + HexBytes(b));
    return *this;
  }
  // CASET and RASET take first and last address as big-endian 16-bit pairs, then RAMWR starts the
  // write; window(0, 239, 0, 319) gives 00 00 00 ef and 00 00 01 3f.
  Wire& window(int x0, int x1, int y0, int y1) {
    auto be = [](int a, int b) {
      return std::vector<uint8_t>{uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)};
    };
    return cmd(st7789::CASET, be(x0, x1)).cmd(st7789::RASET, be(y0, y1)).cmd(st7789::RAMWR);
  }
  Wire& pin(const std::string& name, bool high) {
    ev.push_back("gpio " + name + (high ? " high" : " low"));
    return *this;
  }
  Wire& wait(const std::string& d) {
    ev.push_back("wait " + d);
    return *this;
  }
  Transcript done() const { return Transcript(ev); }
};

// `n` pixels of one value in the panel's byte order, low byte first.
std::vector<uint8_t> pixels(uint16_t v, size_t n) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < n; ++i) {
    // 0xF800 thus becomes 00 f8, the pattern red takes in the colour cases.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

// The SPI writes of a transcript, as their byte counts.
std::vector<size_t> writeSizes(const Transcript& t) {
  std::vector<size_t> sizes;
  for (const auto& e : t.Events()) {
    if (!e.starts_with("spi 0.0 write ")) continue;
    // 14 is the length of the "spi 0.0 write " prefix.
    std::string bytes = e.substr(14);
    if (bytes.ends_with(" (failed)")) bytes.resize(bytes.size() - 9);
    // HexBytes spends two digits and a space per byte, so n bytes take 3n − 1 characters; 5
    // characters give (5 + 1) / 3 = 2 bytes.
    sizes.push_back((bytes.size() + 1) / 3);
  }
  return sizes;
}

// Log lines written while it lives, at the given level.
class LogCapture {
 public:
  // The log goes to an unnamed temporary file by descriptor, and the previous output and level are
  // kept for the destructor to restore.
  explicit LogCapture(base::log::Level level) : file_(std::tmpfile()), level_(base::log::GetLevel()) {
    out_ = base::log::Output();
    base::log::SetOutput(fileno(file_));
    base::log::SetLevel(level);
  }
  ~LogCapture() {
    base::log::SetOutput(out_);
    base::log::SetLevel(level_);
    std::fclose(file_);
  }
  std::string Text() const {
    // Buffered data is flushed and the file rewound, so every call reads the whole log from its
    // start.
    std::fflush(file_);
    std::string s;
    std::rewind(file_);
    char b[4096];
    for (size_t n; (n = std::fread(b, 1, sizeof b, file_)) > 0;) s.append(b, n);
    return s;
  }

 private:
  FILE* file_;
  base::log::Level level_;
  int out_;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search restarts one past each hit, so overlapping matches count too.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ST7789 : public testing::Test {
 protected:
  // The port and the four pins the tests look up: reset, data/command, chip select and backlight.
  ST7789() { board.AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO8").AddPin("GPIO18"); }

  static hardware::PinOutPtr pin(const std::string& name) { return *hardware::LookupPinOut(name); }

  // A configured device; its set-up traffic is dropped.
  std::shared_ptr<Device> Make(const st7789::Config& cfg, bool withCS = false) {
    auto port = hardware::OpenSPI("0.0");
    // 75 MHz, mode 0 and 8-bit words, matching the connect event the factory produces.
    auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(75), hardware::SPIMode::Mode0, 8);
    auto dev = st7789::New<pixel::RGB565BE>(*conn, pin("GPIO25"), pin("GPIO24"),
                                            withCS ? pin("GPIO8") : hardware::InvalidPin(), pin("GPIO18"));
    auto st = dev->Configure(cfg);
    EXPECT_TRUE(st) << st.error().Message();
    board.Take();
    return dev;
  }

  // No size, rotation or chip select: the factory's default panel, which is 240 × 320 below.
  static config::Display block() {
    config::Display d;
    d.Name = "tft";
    d.Type = "st7789";
    d.Port = "0.0";
    d.DC = "GPIO24";
    d.Reset = "GPIO25";
    d.BL = "GPIO18";
    return d;
  }

  Board board;
};

// ---------------------------------------------------------------------------
// Set-up

TEST_F(ST7789, ConfigureSendsTheWholeInitialisation) {
  auto d = display::New(block());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->Size(), (image::Point{240, 320}));

  Wire w;
  w.ev = {"open spi 0.0", "connect spi 0.0 75MHz mode0 8bit"};
  // The reset line pulses high, low, high, with 50 ms after each edge.
  w.pin("GPIO25", true).wait("50ms").pin("GPIO25", false).wait("50ms").pin("GPIO25", true).wait("50ms");
  w.cmd(st7789::SWRESET).wait("150ms");
  w.cmd(st7789::SLPOUT).wait("5ms").cmd(st7789::COLMOD, {0x55}).wait("10ms");
  w.cmd(st7789::RAMCTRL, {0x00, 0xF8});
  w.cmd(st7789::MADCTL, {0x00});
  w.window(0, 239, 0, 319);
  w.window(0, 239, 0, 319);
  // The clearing fill: 240 writes of 320 black pixels, 640 bytes each, 240 × 320 pixels in all;
  // 320 is the batch length the log reports.
  for (int i = 0; i < 240; ++i) w.data(pixels(0, 320));
  // 0x0F for FRCTRL2 matches the logged 15 frame rate, and the porch 08 08 halves the logged 16
  // vsync lines.
  w.cmd(st7789::FRCTRL2, {0x0F});
  w.cmd(st7789::PORCTRL, {0x08, 0x08, 0x00, 0x22, 0x22});
  w.cmd(st7789::INVON).wait("10ms");
  w.cmd(st7789::NORON).wait("10ms");
  w.cmd(st7789::DISPON).wait("10ms");
  // The backlight comes on only after DISPON and its wait.
  w.pin("GPIO18", true);
  EXPECT_EQ(board.Take(), w.done());
}

TEST_F(ST7789, ConfigureLogsItsStepsAndDuration) {
  LogCapture log(base::log::Level::Trace);
  ASSERT_TRUE(display::New(block()));
  const std::string text = log.Text();
  for (const char* msg : {"msg=\"opening SPI port\"", "msg=\"connecting on SPI port\"",
                          "msg=\"start display configuration\"", "msg=\"15 frame rate\"", "msg=\"16 vsync lines\"",
                          "msg=\"320 batch length\"", "msg=\"reset device\"", "msg=\"ended display configuration\""}) {
    // Each step is logged exactly once, so a repeated or missing message fails.
    EXPECT_EQ(count(text, msg), 1) << msg << "\n" << text;
  }
  EXPECT_THAT(text, testing::HasSubstr("bits=8"));
  EXPECT_THAT(text, testing::HasSubstr("port=0.0"));
  EXPECT_THAT(text, testing::ContainsRegex("duration=[0-9.]+ms"));
}

TEST_F(ST7789, ConfigureReportsTheFailuresItMust) {
  // The reset line and the backlight.
  for (const char* failing : {"GPIO25", "GPIO18"}) {
    // A fresh board without GPIO8 on which the named pin fails; even the failed set-up logs its
    // end once.
    Board b;
    b.AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO18");
    b.FailPin(failing);
    LogCapture log(base::log::Level::Trace);
    auto d = display::New(block());
    ASSERT_FALSE(d) << failing;
    EXPECT_EQ(d.error(), Board::InjectedError());
    EXPECT_EQ(count(log.Text(), "ended display configuration"), 1) << failing;
  }
  // A failing DISPON ends the sequence before the backlight.
  auto port = hardware::OpenSPI("0.0");
  auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(75), hardware::SPIMode::Mode0, 8);
  // nullptr for chip select gives a device with no chip-select pin.
  auto dev = st7789::New<pixel::RGB565BE>(*conn, pin("GPIO25"), pin("GPIO24"), nullptr, pin("GPIO18"));
  st7789::Config cfg{.Width = 2, .Height = 2};
  board.Take();
  ASSERT_TRUE(dev->Configure(cfg));
  Transcript full = board.Take();
  // The clean run on a 2 × 2 panel locates the last DISPON write, 29.
  size_t dispon = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] == "spi 0.0 write 29") dispon = i;
  }
  int ops = 0;
  // FailAt numbers operations from 1 and skips waits, so the count of non-wait events up to and
  // including DISPON is its number.
  for (size_t i = 0; i <= dispon; ++i) ops += full[i].starts_with("wait ") ? 0 : 1;
  board.FailAt(ops);
  EXPECT_FALSE(dev->Configure(cfg));
  // The backlight stays as the first run left it: the failed DISPON is the last event, so the
  // backlight is not driven again.
  EXPECT_EQ(board.LevelOf("GPIO18"), hardware::Level::High);  // from the first run only
  EXPECT_EQ(board.Take().Events().back(), "spi 0.0 write 29 (failed)");
}

TEST_F(ST7789, FactoryAttributes) {
  struct Case {
    std::string size = "", rotate = "";
    std::string dc = "GPIO24", reset = "GPIO25", cs = "", bl = "GPIO18";
    std::string error = "";                                    // empty: success
    std::string caset = "00 00 00 ef", raset = "00 00 01 3f";  // the first window
  };
  // In 9-bit mode each byte is followed by 01, so CASET 00 00 00 ef becomes 00 01 00 01 00 01 ef
  // 01. A size of 0x0 is accepted, and its first window runs rows 0 to 239. 65776 is 65536 + 240:
  // cut to 16 bits it would read as 240, and it must still be refused.
  const Case cases[] = {
      {},
      {.cs = "GPIO8"},
      // Without dc the connection takes 9-bit words: each byte in a 16-bit
      // unit, low byte first, bit 8 set for data.
      {.dc = "", .caset = "00 01 00 01 00 01 ef 01", .raset = "00 01 00 01 01 01 3f 01"},
      {.dc = "GPIO99", .error = "invalid dc pin: invalid pin \"GPIO99\""},
      {.reset = "", .error = "invalid reset pin: invalid pin \"\""},
      {.reset = "GPIO99", .error = "invalid reset pin: invalid pin \"GPIO99\""},
      {.cs = "GPIO99", .error = "invalid cs pin: invalid pin \"GPIO99\""},
      {.bl = "", .error = "invalid bl pin: invalid pin \"\""},
      {.size = "0x0", .raset = "00 00 00 ef"},
      {.size = "135x240", .caset = "00 34 00 ba", .raset = "00 28 01 17"},
      {.dc = "GPIO25", .error = "pin GPIO25 used as both dc and reset"},
      {.cs = "GPIO18", .error = "pin GPIO18 used as both cs and bl"},
      {.reset = "GPIO18", .cs = "GPIO8", .error = "pin GPIO18 used as both reset and bl"},
      {.size = "240", .error = "display: incorrect size specifier \"240\": expected `widthxheight`"},
      {.size = "-5x10", .error = "invalid panel size -5x10: each side must be from 1 to 320"},
      {.size = "240x321", .error = "invalid panel size 240x321: each side must be from 1 to 320"},
      {.size = "65776x240", .error = "invalid panel size 65776x240: each side must be from 1 to 320"},
      {.rotate = "sideways", .error = "invalid rotation \"sideways\""},
  };
  for (const Case& c : cases) {
    config::Display cfg = block();
    cfg.Size = c.size;
    cfg.Rotate = c.rotate;
    cfg.DC = c.dc;
    cfg.Reset = c.reset;
    cfg.CS = c.cs;
    cfg.BL = c.bl;
    auto d = st7789::newDisplay(cfg);
    // Taken before the check, so each case starts with an empty transcript.
    const Transcript t = board.Take();
    if (!c.error.empty()) {
      ASSERT_FALSE(d) << c.error;
      EXPECT_EQ(d.error().Message(), c.error);
      // Pin errors must also carry a hardware::PinNotFound that base::As can find.
      if (c.error.find(" pin: ") != std::string::npos) {
        EXPECT_NE(base::As<hardware::PinNotFound>(d.error()), nullptr) << c.error;
      }
      continue;
    }
    ASSERT_TRUE(d) << d.error().Message();
    // t[1] is the connect event, right after the port's open event.
    EXPECT_EQ(t[1], c.dc.empty() ? "connect spi 0.0 75MHz mode0 9bit" : "connect spi 0.0 75MHz mode0 8bit");
    // Without dc the command goes out as 2a 00, its word with bit 8 clear.
    auto at =
        std::find(t.Events().begin(), t.Events().end(), c.dc.empty() ? "spi 0.0 write 2a 00" : "spi 0.0 write 2a");
    ASSERT_NE(at, t.Events().end());
    const int step = c.dc.empty() ? 1 : 2;  // without dc no line toggles around the command byte
    // With dc, at[1] is GPIO24 high, at[2] the CASET parameters, at[3] GPIO24 low, at[4] RASET,
    // at[5] GPIO24 high and at[6] its parameters; without dc the same writes sit at at[1] to
    // at[3].
    EXPECT_EQ(at[step], "spi 0.0 write " + c.caset) << c.size;
    EXPECT_EQ(at[3 * step], "spi 0.0 write " + c.raset) << c.size;
    for (const auto& e : t.Events()) {
      EXPECT_FALSE(e.starts_with("gpio GPIO8")) << "chip select driven: " << e;
      if (c.dc.empty()) {
        EXPECT_FALSE(e.starts_with("gpio GPIO24")) << "dc driven in 9-bit mode: " << e;
      }
    }
    // Dropping the last reference closes the port, the only event left.
    d->reset();
    EXPECT_EQ(board.Take(), (Transcript{"close spi 0.0"})) << "the port closes with the display";
  }
}

// The common modules' glass is a part of the controller's 240 x 320 memory;
// the factory offsets every window to it, in every rotation. The window of the
// set-up's fill covers the whole logical panel.
TEST_F(ST7789, ModulesAreAddressedWhereTheirGlassIs) {
  struct Case {
    std::string size, rotate;
    std::string caset, raset;
  };
  const std::string c239 = "00 00 00 ef", c319 = "00 00 01 3f";
  // Offsets count from the far edge when a direction is reversed: 135 × 240 turned 180 uses
  // columns 240 − 135 − 52 = 53 to 187 (00 35 00 bb), and 240 × 240 turned 180 uses rows 320 − 240
  // = 80 to 319.
  const Case cases[] = {
      {"240x320", "", c239, c319},
      {"240x320", "90", c319, c239},
      {"240x320", "180", c239, c319},
      {"240x320", "270", c319, c239},
      // Rows 0 to 239: counted from the far edge (80) when rows are reversed.
      {"240x240", "", c239, c239},
      {"240x240", "90", c239, c239},
      {"240x240", "180", c239, "00 50 01 3f"},
      {"240x240", "270", "00 50 01 3f", c239},
      // Columns 52 to 186 (53 from the far edge), rows 40 to 279.
      {"135x240", "", "00 34 00 ba", "00 28 01 17"},
      {"135x240", "90", "00 28 01 17", "00 35 00 bb"},
      {"135x240", "180", "00 35 00 bb", "00 28 01 17"},
      {"135x240", "270", "00 28 01 17", "00 34 00 ba"},
      // Rows 20 to 299.
      {"240x280", "", c239, "00 14 01 2b"},
      {"240x280", "90", "00 14 01 2b", c239},
      {"240x280", "180", c239, "00 14 01 2b"},
      {"240x280", "270", "00 14 01 2b", c239},
      // Columns 34 to 205, and 35 to 204.
      {"172x320", "", "00 22 00 cd", c319},
      {"172x320", "90", c319, "00 22 00 cd"},
      {"172x320", "180", "00 22 00 cd", c319},
      {"172x320", "270", c319, "00 22 00 cd"},
      {"170x320", "", "00 23 00 cc", c319},
      {"170x320", "90", c319, "00 23 00 cc"},
      {"170x320", "180", "00 23 00 cc", c319},
      {"170x320", "270", c319, "00 23 00 cc"},
      // No module of its own: no offsets.
      {"240x200", "180", c239, "00 00 00 c7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " " + c.rotate);
    config::Display cfg = block();
    cfg.Size = c.size;
    cfg.Rotate = c.rotate;
    auto d = st7789::newDisplay(cfg);
    ASSERT_TRUE(d) << d.error().Message();
    const Transcript t = board.Take();
    // The second window of the set-up is the fill's.
    auto at = std::find(t.Events().begin(), t.Events().end(), "spi 0.0 write 2a");
    ASSERT_NE(at, t.Events().end());
    at = std::find(at + 1, t.Events().end(), "spi 0.0 write 2a");
    ASSERT_NE(at, t.Events().end());
    EXPECT_EQ(at[2], "spi 0.0 write " + c.caset);
    EXPECT_EQ(at[6], "spi 0.0 write " + c.raset);
    d->reset();
    board.Take();
  }
}

// A 9-bit connection takes whole 16-bit units: the command byte alone is
// refused, as spidev refuses it, and nothing follows it.
TEST_F(ST7789, CommandsWithoutDataCommandLine) {
  auto port = hardware::OpenSPI("0.0");
  // 9-bit words with no data/command pin: the command and its parameters travel as 16-bit units.
  auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(75), hardware::SPIMode::Mode0, 9);
  auto dev = st7789::New<pixel::RGB565BE>(*conn, pin("GPIO25"), nullptr, nullptr, pin("GPIO18"));
  board.Take();
  const uint8_t p[] = {1, 2};
  ASSERT_TRUE(dev->sendCommand(st7789::VSCRSADD, p));
  // The command's word has bit 8 clear, the parameters' words have it set.
  EXPECT_EQ(board.Take(), (Transcript{"spi 0.0 write 37 00", "spi 0.0 write 01 01 02 01"}));
}

TEST_F(ST7789, PorchLinesAndScanLineLimits) {
  struct Case {
    int16_t lines;
    std::vector<uint8_t> porch;
    uint16_t lowest, highest;
  };
  // Counts of 0, 1 and 255 give the default set-up's porch 08 08; 15 splits as 08 then 07; 2 and
  // 254 give half each, 01 01 and 7F 7F. The limits run 5 to 164 for the default, 1 to 160 for 2
  // and 64 to 223 for 254.
  const Case cases[] = {
      {0, {0x08, 0x08, 0x00, 0x22, 0x22}, 5, 164},   {1, {0x08, 0x08, 0x00, 0x22, 0x22}, 5, 164},
      {255, {0x08, 0x08, 0x00, 0x22, 0x22}, 5, 164}, {15, {0x08, 0x07, 0x00, 0x22, 0x22}, 5, 164},
      {2, {0x01, 0x01, 0x00, 0x22, 0x22}, 1, 160},   {254, {0x7F, 0x7F, 0x00, 0x22, 0x22}, 64, 223},
  };
  for (const Case& c : cases) {
    auto port = hardware::OpenSPI("0.0");
    auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(75), hardware::SPIMode::Mode0, 8);
    auto dev = st7789::New<pixel::RGB565BE>(*conn, pin("GPIO25"), pin("GPIO24"), nullptr, pin("GPIO18"));
    ASSERT_TRUE(dev->Configure({.Width = 2, .Height = 2, .VSyncLines = c.lines}));
    Transcript t = board.Take();
    auto at = std::find(t.Events().begin(), t.Events().end(), "spi 0.0 write b2");
    ASSERT_NE(at, t.Events().end());
    // at[2] is the PORCTRL parameter write, one past the GPIO24 high.
    EXPECT_EQ(at[2], "spi 0.0 write " + HexBytes(c.porch)) << c.lines;
    EXPECT_EQ(dev->GetLowestScanLine(), c.lowest) << c.lines;
    EXPECT_EQ(dev->GetHighestScanLine(), c.highest) << c.lines;
    // Each case closes its port and drops the traffic before the next case opens it again.
    ASSERT_TRUE((*port)->Close());
    board.Take();
  }
}

TEST_F(ST7789, GammaTablesOnlyWhenFourteenBytes) {
  for (size_t n : {13u, 14u, 15u}) {
    auto port = hardware::OpenSPI("0.0");
    auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(75), hardware::SPIMode::Mode0, 8);
    auto dev = st7789::New<pixel::RGB565BE>(*conn, pin("GPIO25"), pin("GPIO24"), nullptr, pin("GPIO18"));
    st7789::Config cfg{.Width = 2, .Height = 2};
    cfg.PVGAMCTRL.assign(n, 0xD0);
    cfg.NVGAMCTRL.assign(n, 0xC0);
    ASSERT_TRUE(dev->Configure(cfg));
    Transcript t = board.Take();
    auto pos = std::find(t.Events().begin(), t.Events().end(), "spi 0.0 write e0");
    auto neg = std::find(t.Events().begin(), t.Events().end(), "spi 0.0 write e1");
    // With 13 or 15 bytes neither table is sent at all.
    if (n != 14) {
      EXPECT_EQ(pos, t.Events().end()) << n;
      EXPECT_EQ(neg, t.Events().end()) << n;
    } else {
      ASSERT_NE(pos, t.Events().end());
      ASSERT_NE(neg, t.Events().end());
      EXPECT_EQ(pos[2], "spi 0.0 write " + HexBytes(cfg.PVGAMCTRL));
      EXPECT_EQ(neg[2], "spi 0.0 write " + HexBytes(cfg.NVGAMCTRL));
      // The NVGAMCTRL parameters are followed directly by the NORON command, so the tables go out
      // just before NORON.
      EXPECT_EQ(neg[3], "gpio GPIO24 low");
      EXPECT_EQ(neg[4], "spi 0.0 write 13");  // NORON follows
    }
    ASSERT_TRUE((*port)->Close());
    board.Take();
  }
}

TEST_F(ST7789, RotationsAndOffsets) {
  // A 240 × 240 glass whose rows begin 80 into the controller's memory.
  auto dev = Make({.Width = 240, .Height = 240, .RowOffset = 80});
  struct Case {
    display::Rotation r;
    bool bgr;
    uint8_t madctl;
    int x0, x1, y0, y1;  // window of setWindow(0, 0, 240, 240)
  };
  // BGR adds 0x08 to MADCTL (0xC0 becomes 0xC8). The 80-row offset shifts the rows at 180 degrees
  // and the columns at 270. Rotation(5) sends the 90-degree MADCTL and window, yet Rotation()
  // returns 5.
  const Case cases[] = {
      {display::NoRotation, false, 0x00, 0, 239, 0, 239}, {display::Rotate90, false, 0x60, 0, 239, 0, 239},
      {display::Rotate180, false, 0xC0, 0, 239, 80, 319}, {display::Rotate180, true, 0xC8, 0, 239, 80, 319},
      {display::Rotate270, false, 0xA0, 80, 319, 0, 239}, {display::Rotation(5), false, 0x60, 0, 239, 0, 239},
  };
  for (const Case& c : cases) {
    dev->IsBGR(c.bgr);
    ASSERT_TRUE(dev->SetRotation(c.r));
    EXPECT_EQ(dev->Rotation(), c.r);
    (void)dev->setWindow(0, 0, 240, 240);
    EXPECT_EQ(board.Take(), Wire().cmd(st7789::MADCTL, {c.madctl}).window(c.x0, c.x1, c.y0, c.y1).done()) << int(c.r);
  }
  // A 240 × 320 panel with Rotation(5) reports 320 × 240, as a quarter turn does.
  auto tall = Make({.Width = 240, .Height = 320, .Rotation = display::Rotation(5)});
  EXPECT_EQ(tall->Size(), (image::Point{320, 240}));
  EXPECT_EQ(tall->Bounds(), image::Rect(0, 0, 320, 240));
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(ST7789, SetWithChipSelect) {
  auto dev = Make({.Width = 240, .Height = 320}, true);
  // Chip select stays low across the window and the pixel, which is red 0xF800 sent as 00 f8.
  dev->Set(10, 20, image::RGBAColor{0xFF, 0, 0, 0xFF});
  Wire w;
  w.pin("GPIO8", false).window(10, 10, 20, 20).data({0x00, 0xF8}).pin("GPIO8", true);
  EXPECT_EQ(board.Take(), w.done());
  // At reads back Gray16 0 here, although red was drawn.
  EXPECT_EQ(dev->At(10, 20), image::Color(image::Gray16Color{0}));
  EXPECT_EQ(dev->ColorModel(), image::RGBAModel);
}

TEST_F(ST7789, FillBatches) {
  auto dev = Make({.Width = 240, .Height = 320});
  // 10 × 10 pixels fit one write of 100 pixels.
  ASSERT_TRUE(dev->FillRectangle(5, 5, 10, 10, pixel::RGB565BE(0x1234)));
  EXPECT_EQ(board.Take(), Wire().window(5, 14, 5, 14).data(pixels(0x1234, 100)).done());

  dev->FillScreen(pixel::RGB565BE(0xF800));
  Wire w;
  w.window(0, 239, 0, 319);
  for (int i = 0; i < 240; ++i) w.data(pixels(0xF800, 320));
  EXPECT_EQ(board.Take(), w.done());

  // 135 x 241: a batch line of 242 pixels, the last batch cut short.
  auto odd = Make({.Width = 135, .Height = 241});
  ASSERT_TRUE(odd->FillRectangle(0, 0, 135, 3, pixel::RGB565BE(0)));
  // 135 × 3 = 405 pixels go as one batch of 242 (484 bytes) and then the rest, 163 (326 bytes),
  // after the window's 1, 4, 1, 4, 1 bytes.
  EXPECT_EQ(writeSizes(board.Take()), (std::vector<size_t>{1, 4, 1, 4, 1, 484, 326}));
}

TEST_F(ST7789, ColoursOnTheWire) {
  struct Case {
    image::NRGBAColor c;
    std::vector<uint8_t> bytes;
  };
  // RGB565 low byte first: red 0xF800 is 00 f8, green 0x07E0 is e0 07, blue 0x001F is 1f 00; white
  // with alpha 0 goes out black.
  const Case cases[] = {
      {{0xFF, 0, 0, 0xFF}, {0x00, 0xF8}},    {{0, 0xFF, 0, 0xFF}, {0xE0, 0x07}},
      {{0, 0, 0xFF, 0xFF}, {0x1F, 0x00}},    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
      {{0xFF, 0xFF, 0xFF, 0}, {0x00, 0x00}},
  };
  auto dev = Make({.Width = 2, .Height = 1});
  for (const Case& c : cases) {
    image::NRGBA pic(image::Rect(0, 0, 2, 1));
    pic.Set(0, 0, c.c);
    pic.Set(1, 0, c.c);
    // Two equal pixels fill the 2 × 1 panel, so the window is columns 0 to 1 of row 0.
    ASSERT_TRUE(dev->DrawImage(pic));
    std::vector<uint8_t> two = c.bytes;
    two.insert(two.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(board.Take(), Wire().window(0, 1, 0, 0).data(two).done()) << HexBytes(c.bytes);

    // The same colour through FillRectangle and FillRectangleWithBuffer must give the bytes
    // DrawImage gave.
    ASSERT_TRUE(dev->FillRectangle(0, 0, 1, 1, pixel::FromColor<pixel::RGB565BE>(c.c)));
    EXPECT_EQ(board.Take(), Wire().window(0, 0, 0, 0).data(c.bytes).done()) << HexBytes(c.bytes);
    std::vector<image::RGBAColor> buffer{image::RGBAColor::From(image::Color(c.c).RGBA())};
    ASSERT_TRUE(dev->FillRectangleWithBuffer(1, 0, 1, 1, buffer));
    EXPECT_EQ(board.Take(), Wire().window(1, 1, 0, 0).data(c.bytes).done()) << HexBytes(c.bytes);
  }
  // A point outside a smaller picture reads as transparent black.
  image::NRGBA one(image::Rect(0, 0, 1, 1));
  one.Set(0, 0, image::NRGBAColor{0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(dev->DrawImage(one));
  EXPECT_EQ(board.Take(), Wire().window(0, 1, 0, 0).data({0xFF, 0xFF, 0x00, 0x00}).done());
}

TEST_F(ST7789, DrawImageChunks) {
  auto dev = Make({.Width = 135, .Height = 241});
  image::Gray pic(image::Rect(0, 0, 135, 241));
  ASSERT_TRUE(dev->DrawImage(pic));
  std::vector<size_t> sizes = writeSizes(board.Take());
  std::vector<size_t> want = {1, 4, 1, 4, 1};  // the window
  // 135 × 241 = 32535 pixels: 134 chunks of 242 pixels (484 bytes) make 32428, leaving 107 pixels,
  // or 214 bytes.
  want.insert(want.end(), 134, 484);
  want.push_back(214);
  EXPECT_EQ(sizes, want);
}

TEST_F(ST7789, DrawImageFastPathsEqualAt) {
  // Every concrete decoded type, with partial alpha, bounds that do not start
  // at the origin and points outside the picture.
  const image::Rectangle r = image::Rect(1, -1, 7, 4);
  image::NRGBA nrgba(r);
  image::RGBA rgba(r);
  image::Gray gray(r);
  image::NRGBA64 nrgba64(r);
  image::RGBA64 rgba64(r);
  image::Gray16 gray16(r);
  std::vector<image::Color> palette;
  for (int i = 0; i < 7; ++i)
    palette.push_back(image::NRGBAColor{uint8_t(40 * i), uint8_t(255 - 30 * i), 77, uint8_t(36 * i)});
  image::Paletted paletted(r, palette);
  // A fixed linear congruential sequence gives each run the same colours; OR-ing in 0x0F0F keeps
  // every alpha above zero.
  uint32_t k = 12345;
  for (int y = r.Min.Y; y < r.Max.Y; ++y) {
    for (int x = r.Min.X; x < r.Max.X; ++x) {
      k = k * 1103515245 + 12345;
      const image::NRGBA64Color c{uint16_t(k >> 3), uint16_t(k >> 9), uint16_t(k >> 15), uint16_t((k >> 7) | 0x0F0F)};
      nrgba.Set(x, y, c);
      rgba.Set(x, y, c);
      gray.Set(x, y, c);
      nrgba64.Set(x, y, c);
      rgba64.Set(x, y, c);
      gray16.Set(x, y, c);
      paletted.SetColorIndex(x, y, uint8_t(k % 9));  // 7 and 8 lie beyond the palette
    }
  }
  auto dev = Make({.Width = 8, .Height = 5});
  const image::Image* pics[] = {&nrgba, &rgba, &gray, &nrgba64, &rgba64, &gray16, &paletted};
  for (const image::Image* pic : pics) {
    // Each picture, plain and through testimage::Wrapped, must give identical traffic, both at the
    // origin and at (2, 1).
    ASSERT_TRUE(dev->DrawImage(*pic));
    Transcript fast = board.Take();
    ASSERT_TRUE(dev->DrawImage(testimage::Wrapped(*pic)));
    EXPECT_EQ(fast, board.Take());
    ASSERT_TRUE(dev->DrawImageAt(2, 1, *pic));
    fast = board.Take();
    ASSERT_TRUE(dev->DrawImageAt(2, 1, testimage::Wrapped(*pic)));
    EXPECT_EQ(fast, board.Take());
  }
}

TEST_F(ST7789, DrawImageFollowsTheRotation) {
  // A 2 x 3 panel turned to 3 x 2; chunks of 2 x 4 bytes.
  auto dev = Make({.Width = 2, .Height = 3, .Rotation = display::Rotate90});
  image::NRGBA pic(image::Rect(0, 0, 3, 2));
  pic.Set(2, 0, image::NRGBAColor{0xFF, 0, 0, 0xFF});
  pic.Set(0, 1, image::NRGBAColor{0, 0, 0xFF, 0xFF});
  ASSERT_TRUE(dev->DrawImage(pic));
  // The window 0..2 by 0..1 holds 6 pixels, 12 bytes, split 8 then 4; red at (2, 0) is the third
  // pixel and blue at (0, 1) the fourth.
  EXPECT_EQ(board.Take(),
            Wire().window(0, 2, 0, 1).data({0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00}).data({0, 0, 0, 0}).done());
}

// Turned a quarter, a 2 x 3 panel is 3 wide and 2 tall: the picture is
// clipped to that, not to the unrotated sides.
TEST_F(ST7789, DrawImageAtClipsToTheRotatedPanel) {
  auto dev = Make({.Width = 2, .Height = 3, .Rotation = display::Rotate90});
  image::NRGBA pic(image::Rect(0, 0, 3, 2));
  pic.Set(0, 0, image::NRGBAColor{0xFF, 0, 0, 0xFF});
  pic.Set(1, 0, image::NRGBAColor{0, 0xFF, 0, 0xFF});
  pic.Set(2, 0, image::NRGBAColor{0, 0, 0xFF, 0xFF});
  pic.Set(0, 1, image::NRGBAColor{0xFF, 0xFF, 0xFF, 0xFF});
  // At (1, 0) only picture columns 0 and 1 fit the 3-wide panel: red and green, then white and
  // black.
  ASSERT_TRUE(dev->DrawImageAt(1, 0, pic));
  EXPECT_EQ(board.Take(), Wire().window(1, 2, 0, 1).data({0x00, 0xF8, 0xE0, 0x07, 0xFF, 0xFF, 0, 0}).done());
  // At (0, 1) only the picture's first row fits: red, green, blue.
  ASSERT_TRUE(dev->DrawImageAt(0, 1, pic));
  EXPECT_EQ(board.Take(), Wire().window(0, 2, 1, 1).data({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}).done());
  ASSERT_TRUE(dev->DrawImageAt(0, 2, pic));
  ASSERT_TRUE(dev->DrawImageAt(3, 0, pic));
  // Placed at row 2 or at column 3 the picture misses the panel, and nothing is sent.
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(ST7789, DrawImageAtPlacesAndClips) {
  auto dev = Make({.Width = 4, .Height = 4});
  // A picture whose bounds start at (10, 10): its own (10, 10) lands on the panel point given to
  // DrawImageAt.
  image::NRGBA pic(image::Rect(10, 10, 12, 12));
  pic.Set(10, 10, image::NRGBAColor{0xFF, 0, 0, 0xFF});
  pic.Set(11, 11, image::NRGBAColor{0, 0xFF, 0, 0xFF});
  ASSERT_TRUE(dev->DrawImageAt(1, 2, pic));
  EXPECT_EQ(board.Take(), Wire().window(1, 2, 2, 3).data({0x00, 0xF8, 0, 0, 0, 0, 0xE0, 0x07}).done());
  ASSERT_TRUE(dev->DrawImageAt(3, -1, pic));  // only the picture's (10, 11) is on the panel
  EXPECT_EQ(board.Take(), Wire().window(3, 3, 0, 0).data({0, 0}).done());
  ASSERT_TRUE(dev->DrawImageAt(2, 3, pic));
  // At (2, 3) only the bottom panel row is reached: picture row 10, red then black.
  EXPECT_EQ(board.Take(), Wire().window(2, 3, 3, 3).data({0x00, 0xF8, 0, 0}).done());
  ASSERT_TRUE(dev->DrawImageAt(4, 0, pic));
  ASSERT_TRUE(dev->DrawImageAt(-2, 0, pic));
  EXPECT_TRUE(board.Take().empty());
}

TEST_F(ST7789, FillBoundsAndBufferLength) {
  auto dev = Make({.Width = 240, .Height = 320});
  struct Case {
    int16_t x, y, w, h;
    bool ok;
  };
  // Zero sides, a start past the edge, 230 + 11 = 241 columns, a negative start, 319 + 2 rows and
  // a width of 32767 are refused; a last column and a whole last row are not.
  const Case cases[] = {
      {0, 0, 0, 1, false},       {0, 0, 1, 0, false},  {240, 0, 1, 1, false},
      {230, 0, 11, 1, false},    {-1, 0, 1, 1, false}, {0, 319, 1, 2, false},
      {100, 0, 32767, 1, false}, {239, 0, 1, 1, true}, {0, 319, 240, 1, true},
  };
  for (const Case& c : cases) {
    auto st = dev->FillRectangle(c.x, c.y, c.w, c.h, pixel::RGB565BE(0));
    Transcript t = board.Take();
    if (c.ok) {
      EXPECT_TRUE(st);
      EXPECT_FALSE(t.empty());
      continue;
    }
    ASSERT_FALSE(st) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(st.error().Message(), "rectangle coordinates outside display area");
    EXPECT_TRUE(t.empty());
    // The buffer is sized w × h, or empty, so only the bounds can make it fail.
    std::vector<image::RGBAColor> colors(size_t(std::max(0, c.w * c.h)));
    auto bs = dev->FillRectangleWithBuffer(c.x, c.y, c.w, c.h, colors);
    ASSERT_FALSE(bs);
    EXPECT_EQ(bs.error().Message(), "rectangle coordinates outside display area");
    EXPECT_TRUE(board.Take().empty());
  }
  // A 10 × 10 rectangle needs 100 colours; the buffer is one short or one long.
  for (size_t n : {99u, 101u}) {
    std::vector<image::RGBAColor> colors(n);
    auto st = dev->FillRectangleWithBuffer(0, 0, 10, 10, colors);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "buffer length does not match with rectangle size");
    EXPECT_TRUE(board.Take().empty());
  }
}

TEST_F(ST7789, FillWithBufferBatches) {
  auto dev = Make({.Width = 4, .Height = 4});  // batch line of 4 pixels
  std::vector<image::RGBAColor> colors;
  // Red i × 8 lands in RGB565's red field as i: 8 gives 0x0800, sent as 00 08.
  for (uint8_t i = 0; i < 6; ++i) colors.push_back(image::RGBAColor{uint8_t(i * 8), 0, 0, 0xFF});
  // 3 × 2 = 6 pixels on a 4-pixel batch line: 4 pixels (8 bytes), then 2 (4 bytes).
  ASSERT_TRUE(dev->FillRectangleWithBuffer(1, 1, 3, 2, colors));
  EXPECT_EQ(board.Take(), Wire()
                              .window(1, 3, 1, 2)
                              .data({0x00, 0x00, 0x00, 0x08, 0x00, 0x10, 0x00, 0x18})
                              .data({0x00, 0x20, 0x00, 0x28})
                              .done());
}

TEST_F(ST7789, RGBBitmaps) {
  auto dev = Make({.Width = 240, .Height = 240}, true);
  const std::vector<uint8_t> data{1, 2, 3};  // its length is not checked
  // At (1, 2) with 4 × 5 the window spans columns 1 to 4 and rows 2 to 6; the three bytes are sent
  // as given.
  ASSERT_TRUE(dev->DrawRGBBitmap8(1, 2, data, 4, 5));
  EXPECT_EQ(board.Take(), Wire().pin("GPIO8", false).window(1, 4, 2, 6).data(data).pin("GPIO8", true).done());
  // 238 + 3 passes the 240 columns, so errOutOfBounds comes back with no traffic.
  auto st = dev->DrawRGBBitmap8(238, 0, data, 3, 1);
  ASSERT_FALSE(st);
  // The error is the package's errOutOfBounds value itself, not just an equal message.
  EXPECT_EQ(st.error(), st7789::errOutOfBounds);
  EXPECT_TRUE(board.Take().empty());

  auto bmp = pixel::NewImage<pixel::RGB565BE>(2, 1);
  bmp.SetPixel(1, 0, pixel::RGB565BE(0x07E0));
  ASSERT_TRUE(dev->DrawBitmap(0, 0, bmp));
  EXPECT_EQ(board.Take(),
            Wire().pin("GPIO8", false).window(0, 1, 0, 0).data({0, 0, 0xE0, 0x07}).pin("GPIO8", true).done());
  auto big = pixel::NewImage<pixel::RGB565BE>(241, 1);
  // A 241-pixel row cannot fit 240 columns.
  EXPECT_EQ(dev->DrawBitmap(0, 0, big).error(), st7789::errOutOfBounds);
}

TEST_F(ST7789, PixelsAndLines) {
  auto dev = Make({.Width = 240, .Height = 320, .Rotation = display::Rotate90});
  // Turned a quarter, the panel is 320 × 240, so x 240 is on it and y 240 is not; off-panel pixels
  // are dropped without traffic.
  dev->SetPixel(239, 0, pixel::RGB565BE(1));
  EXPECT_EQ(board.Take(), Wire().window(239, 239, 0, 0).data({1, 0}).done());
  dev->SetPixel(240, 0, pixel::RGB565BE(1));
  EXPECT_EQ(board.Take(), Wire().window(240, 240, 0, 0).data({1, 0}).done());
  for (auto [x, y] : {std::pair<int16_t, int16_t>{0, 240}, {-1, 0}, {320, 0}}) {
    dev->SetPixel(x, y, pixel::RGB565BE(1));
    EXPECT_TRUE(board.Take().empty()) << x << "," << y;
  }
  // From 5 and 2 on row 7 the window runs columns 2 to 5, four pixels; the vertical line likewise
  // runs rows 6 to 9.
  dev->DrawFastHLine(5, 2, 7, pixel::RGB565BE(2));
  EXPECT_EQ(board.Take(), Wire().window(2, 5, 7, 7).data(pixels(2, 4)).done());
  dev->DrawFastVLine(3, 9, 6, pixel::RGB565BE(2));
  EXPECT_EQ(board.Take(), Wire().window(3, 3, 6, 9).data(pixels(2, 4)).done());
}

TEST_F(ST7789, FillsReportTheFirstFailingTransfer) {
  auto dev = Make({.Width = 240, .Height = 320}, true);
  // Operations: CS low, the window (11: three commands with the dc line
  // around each, two parameter blocks), then the pixel batches.
  board.FailAt(1 + 11 + 3);
  // 240 × 10 pixels go in 640-byte batches; the third fails, and the event after it raises chip
  // select.
  auto st = dev->FillRectangle(0, 0, 240, 10, pixel::RGB565BE(0));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
  Transcript t = board.Take();
  EXPECT_EQ(writeSizes(t), (std::vector<size_t>{1, 4, 1, 4, 1, 640, 640, 640}));
  EXPECT_EQ(t[t.size() - 2], "spi 0.0 write " + HexBytes(pixels(0, 320)) + " (failed)");
  EXPECT_EQ(t.Events().back(), "gpio GPIO8 high");

  board.FailAt(1 + 4);  // the CASET parameters
  st = dev->FillRectangle(0, 0, 2, 2, pixel::RGB565BE(0));
  ASSERT_FALSE(st);
  t = board.Take();
  EXPECT_EQ(writeSizes(t), (std::vector<size_t>{1, 4, 1, 4, 1})) << "no pixels after a failed window";

  // 480 pixels: one 320-pixel batch (640 bytes), then the failing 160 (320 bytes).
  std::vector<image::RGBAColor> colors(480);
  board.FailAt(1 + 11 + 2);
  st = dev->FillRectangleWithBuffer(0, 0, 240, 2, colors);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
  t = board.Take();
  EXPECT_EQ(writeSizes(t), (std::vector<size_t>{1, 4, 1, 4, 1, 640, 320}));
  EXPECT_EQ(t.Events().back(), "gpio GPIO8 high");

  // No chip-select step is counted here: operation 13 is the second 640-byte chunk.
  board.FailAt(11 + 2);
  st = dev->DrawImage(image::Gray(image::Rect(0, 0, 240, 320)));
  ASSERT_FALSE(st);
  EXPECT_EQ(writeSizes(board.Take()), (std::vector<size_t>{1, 4, 1, 4, 1, 640, 640}));
}

// ---------------------------------------------------------------------------
// Scrolling, scan lines, power

TEST_F(ST7789, Scrolling) {
  auto square = Make({.Width = 240, .Height = 240, .RowOffset = 80});
  // VSCRDEF top 0, scrolling 240 (00 f0), bottom 80 (00 50): 0 + 240 + 80 = 320, the controller's
  // rows.
  square->SetScrollArea(0, 0);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRDEF, {0x00, 0x00, 0x00, 0xF0, 0x00, 0x50}).done());
  ASSERT_TRUE(square->SetRotation(display::Rotate180));
  board.Take();
  square->SetScrollArea(0, 0);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRDEF, {0x00, 0x00, 0x00, 0xF0, 0x00, 0x50}).done());
  // Turned 180, the fixed areas arrive as 20 at the top and 10 + 80 = 90 at the bottom, leaving
  // 320 − 20 − 90 = 210 (00 d2) to scroll.
  square->SetScrollArea(10, 20);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRDEF, {0x00, 0x14, 0x00, 0xD2, 0x00, 0x5A}).done());
  // Turned 180, a scroll of 10 is sent as 229 (00 e5); unturned, 300 goes out unchanged as 01 2c.
  square->SetScroll(10);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRSADD, {0x00, 0xE5}).done());
  ASSERT_TRUE(square->SetRotation(display::NoRotation));
  board.Take();
  square->SetScroll(300);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRSADD, {0x01, 0x2C}).done());
  square->StopScroll();
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::NORON).done());

  auto tall = Make({.Width = 240, .Height = 320});
  // Top 16, scrolling 272 (01 10), bottom 32: 16 + 272 + 32 = 320.
  tall->SetScrollArea(16, 32);
  EXPECT_EQ(board.Take(), Wire().cmd(st7789::VSCRDEF, {0x00, 0x10, 0x01, 0x10, 0x00, 0x20}).done());
}

TEST_F(ST7789, ScanLineRead) {
  auto dev = Make({.Width = 240, .Height = 320}, true);
  board.QueueRead({0x01, 0x02});
  // The two read bytes form the line high byte first: 01 02 is 0x0102.
  EXPECT_EQ(dev->GetScanLine(), 0x0102);
  // Chip select stays low over the command and the two-byte exchange, and the dc line goes high
  // before the bytes are clocked.
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO8 low", "gpio GPIO24 low", "spi 0.0 write 45", "gpio GPIO24 high",
                                      "spi 0.0 write 00 00 read 01 02", "gpio GPIO8 high"}));
}

TEST_F(ST7789, SyncWaitsForTheLine) {
  auto dev = Make({.Width = 240, .Height = 320});
  // Line 200 is past 100 + 4: wait a millisecond; 90 is below: read at once.
  board.QueueRead({0, 200, 0, 90, 0, 100});
  dev->SyncToScanLine(100);
  Transcript t = board.Take();
  EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "spi 0.0 write 45"), 3);
  EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "wait 1ms"), 1);
  // Sync: a first 0 is read again; 0 waits, then the line runs to 0.
  board.QueueRead({0, 0, 0, 0, 0, 0, 0, 7, 0, 0});
  dev->Sync();
  t = board.Take();
  EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "spi 0.0 write 45"), 5);
  EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "wait 1ms"), 2);
}

// A line up to 4 past the awaited one ends the sync at once; 5 past waits a
// millisecond and reads again; below it, reads follow without a wait.
TEST_F(ST7789, SyncTolerance) {
  auto dev = Make({.Width = 240, .Height = 320});
  struct Case {
    uint16_t await;
    std::vector<uint8_t> lines;  // the answers, two bytes each
    long reads, waits;
  } cases[] = {
      {100, {0, 104}, 1, 0},
      {100, {0, 105, 0, 100}, 2, 1},
      {100, {0, 100}, 1, 0},
      {100, {0, 99, 0, 100}, 2, 0},
      {300, {0x01, 0x30}, 1, 0},              // 304
      {300, {0x01, 0x31, 0x01, 0x2C}, 2, 1},  // 305, then 300
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.await << " " << HexBytes(c.lines));
    board.QueueRead(c.lines);
    dev->SyncToScanLine(c.await);
    const Transcript t = board.Take();
    EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "spi 0.0 write 45"), c.reads);
    EXPECT_EQ(std::count(t.Events().begin(), t.Events().end(), "wait 1ms"), c.waits);
  }
}

TEST_F(ST7789, SyncGivesUpAfterAHundredMilliseconds) {
  auto dev = Make({.Width = 240, .Height = 320});
  LogCapture log(base::log::Level::Debug);
  // Reads give zeros: the panel always reports line 0.
  for (int i = 0; i < 2; ++i) {
    const auto start = board.Now();
    dev->Sync();
    // With nothing queued the fake answers zeros; each Sync gives up after 100 ms of the board's
    // clock, measured with Now.
    EXPECT_GE(board.Now() - start, 100ms);
    EXPECT_LE(board.Now() - start, 101ms);
    board.Take();
  }
  // Two timed-out syncs leave the timeout message in the log only once.
  EXPECT_EQ(count(log.Text(), "scan line sync timed out"), 1) << log.Text();
  // Past the awaited line, the waits stop at the same bound.
  board.QueueRead({0x01, 0x00, 0x01, 0x00});
  const auto start = board.Now();
  // 0x0100 = 256 twice, then 200 answers of 0xFFFF: every line is past 10 + 4, so each read waits
  // a millisecond until the bound.
  board.QueueRead(std::vector<uint8_t>(2 * 200, 0xFF));
  dev->SyncToScanLine(10);
  EXPECT_GE(board.Now() - start, 100ms);
  EXPECT_LE(board.Now() - start, 101ms);
}

TEST_F(ST7789, PowerAndBacklight) {
  auto dev = Make({.Width = 240, .Height = 320}, true);
  dev->InvertColors(true);
  dev->InvertColors(false);
  // With chip select, each command gets its own low and high on GPIO8.
  EXPECT_EQ(board.Take(), Wire()
                              .pin("GPIO8", false)
                              .cmd(st7789::INVON)
                              .pin("GPIO8", true)
                              .pin("GPIO8", false)
                              .cmd(st7789::INVOFF)
                              .pin("GPIO8", true)
                              .done());
  EXPECT_TRUE(dev->Halt());
  dev->EnableBacklight(true);
  // Halt switches the backlight off; EnableBacklight(true) switches it back on.
  EXPECT_EQ(board.Take(), Wire().pin("GPIO18", false).pin("GPIO18", true).done());
  // Resting: the backlight is only on or off, for dimming too.
  EXPECT_TRUE(dev->SetRest(display::rester::Rest::Dim));
  EXPECT_TRUE(dev->SetRest(display::rester::Rest::Awake));
  EXPECT_TRUE(dev->SetRest(display::rester::Rest::Off));
  EXPECT_TRUE(dev->SetRest(display::rester::Rest::Awake));
  EXPECT_EQ(board.Take(),
            Wire().pin("GPIO18", false).pin("GPIO18", true).pin("GPIO18", false).pin("GPIO18", true).done());
  // Refresh, Display and String produce no traffic: the next Take holds only the sleep.
  EXPECT_TRUE(dev->Refresh());
  EXPECT_TRUE(dev->Display());
  EXPECT_EQ(dev->String(), "st7789");

  // The set-up's sleep-out was 45 ms ago: sleep-in waits the rest of 120 ms.
  EXPECT_TRUE(dev->Sleep(true));
  // The set-up's waits after SLPOUT add up to 5 + 10 + 10 + 10 + 10 = 45 ms, so SLPIN first waits
  // 120 − 45 = 75 ms.
  EXPECT_EQ(board.Take(),
            Wire().wait("75ms").pin("GPIO8", false).cmd(st7789::SLPIN).pin("GPIO8", true).wait("5ms").done());
  // Sleep-out gives the controller 5 ms before the next command.
  EXPECT_TRUE(dev->Sleep(false));
  EXPECT_EQ(board.Take(), Wire().pin("GPIO8", false).cmd(st7789::SLPOUT).pin("GPIO8", true).wait("5ms").done());
  hardware::Sleep(200ms);
  board.Take();
  // 200 ms after the last sleep-out, SLPIN needs no extra wait.
  EXPECT_TRUE(dev->Sleep(true));
  EXPECT_EQ(board.Take(), Wire().pin("GPIO8", false).cmd(st7789::SLPIN).pin("GPIO8", true).wait("5ms").done());
  // Sleep reports success whatever the wire did; Halt reports the backlight.
  board.FailPin("GPIO24");
  board.FailPin("GPIO18");
  EXPECT_TRUE(dev->Sleep(true));
  EXPECT_TRUE(dev->Sleep(false));
  EXPECT_EQ(dev->Halt().error(), Board::InjectedError());
}

}  // namespace
