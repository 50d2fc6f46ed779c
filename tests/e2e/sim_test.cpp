// sondril-sim: the real program on a simulated board. What the panels show
// after the splash is compared with pictures computed here from the splash
// file and the drivers' conversion rules.
#include <signal.h>

#include <array>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "e2e/process.h"
#include "image/decode.h"
#include "sim/png.h"

namespace {

using e2e::Exec;
using e2e::Options;
using e2e::TempDir;

const std::string kSim = SONDRIL_SIM_BIN;
const std::string kExamples = SONDRIL_EXAMPLES;

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

// A picture of exact 8-bit RGB pixels.
struct Pic {
  int w = 0, h = 0;
  std::vector<RGB> px;
  Pic() = default;
  Pic(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * static_cast<size_t>(h_)) {}
  RGB& at(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
  const RGB& at(int x, int y) const {
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  }
};

std::unique_ptr<image::Image> decode(const std::string& path) {
  std::string data = e2e::ReadFileText(path);
  auto d = image::Decode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_TRUE(d.has_value()) << path << ": " << (d ? "" : d.error().Message());
  if (!d) return nullptr;
  return std::move(d->Picture);
}

// A snapshot, read back through the decoder.
Pic snapshot(const std::string& path) {
  auto img = decode(path);
  if (!img) return {};
  const auto b = img->Bounds();
  Pic p(b.Max.X - b.Min.X, b.Max.Y - b.Min.Y);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const auto c = img->At(b.Min.X + x, b.Min.Y + y).RGBA();
      p.at(x, y) = {static_cast<uint8_t>(c.R >> 8), static_cast<uint8_t>(c.G >> 8), static_cast<uint8_t>(c.B >> 8)};
    }
  }
  return p;
}

const image::Image& splash() {
  static auto img = decode(kExamples + "/sondril-color.png");
  return *img;
}

constexpr RGB kOn{255, 255, 255};
constexpr RGB kOff{0, 0, 0};

// SSD1306: on when the OR of the 16-bit channels reaches half scale.
RGB ssd1306Pixel(int x, int y) {
  const auto c = splash().At(x, y).RGBA();
  return (c.R | c.G | c.B) >= 0x8000 ? kOn : kOff;
}

// SH1106: on when the sum of the 8-bit channels is above 384.
RGB sh1106Pixel(int x, int y) {
  const auto c = splash().At(x, y).RGBA();
  return (c.R >> 8) + (c.G >> 8) + (c.B >> 8) > 384 ? kOn : kOff;
}

// ST7789: RGB565, expanded on the glass by bit replication.
RGB st7789Pixel(int x, int y) {
  const auto c = splash().At(x, y).RGBA();
  const uint32_t r5 = c.R >> 11, g6 = c.G >> 10, b5 = c.B >> 11;
  return {static_cast<uint8_t>(r5 << 3 | r5 >> 2), static_cast<uint8_t>(g6 << 2 | g6 >> 4),
          static_cast<uint8_t>(b5 << 3 | b5 >> 2)};
}

// SSD1322: the nearest of 16 grey levels to the luminance, level v shown as
// grey 17 v.
RGB grey16(uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t y = (19595 * r + 38470 * g + 7471 * b + 0x8000) >> 16;
  const auto v = static_cast<uint8_t>(17 * ((15 * y + 0x7FFF) / 0xFFFF));
  return {v, v, v};
}
RGB ssd1322Pixel(int x, int y) {
  const auto c = splash().At(x, y).RGBA();
  return grey16(c.R, c.G, c.B);
}

Pic expected(int w, int h, const std::function<RGB(int, int)>& pixel) {
  Pic p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.at(x, y) = pixel(x, y);
  }
  return p;
}

// The glass of a W x H panel turned by `quarterTurns` clockwise that shows,
// upright from its top-left corner, the picture whose point (x, y) the panel
// shows as pixel(x, y).
Pic turnedGlass(int w, int h, int quarterTurns, const std::function<RGB(int, int)>& pixel) {
  const bool sideways = quarterTurns % 2 == 1;
  const int lw = sideways ? h : w, lh = sideways ? w : h;
  Pic glass(w, h);
  for (int y = 0; y < lh; ++y) {
    for (int x = 0; x < lw; ++x) {
      int gx = x, gy = y;
      switch (quarterTurns) {
        case 1: gx = w - 1 - y, gy = x; break;
        case 2: gx = w - 1 - x, gy = h - 1 - y; break;
        case 3: gx = y, gy = h - 1 - x; break;
        default: break;
      }
      glass.at(gx, gy) = pixel(x, y);
    }
  }
  return glass;
}

// The TFT's glass (240 x 320) for a rotation in quarter turns clockwise: the
// splash fills the picture from its top-left corner as far as both reach;
// the rest stays black from set-up.
Pic tftExpected(int quarterTurns) {
  return turnedGlass(240, 320, quarterTurns,
                     [](int x, int y) { return x < 240 && y < 320 ? st7789Pixel(x, y) : kOff; });
}

Pic black(int w, int h) { return Pic(w, h); }

// A round glass: what lies outside the circle inscribed in the W x H square
// (pixel centres farther than half the side from the middle) shows black.
Pic roundGlass(Pic p) {
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const double dx = x + 0.5 - p.w / 2.0, dy = y + 0.5 - p.h / 2.0, r = std::min(p.w, p.h) / 2.0;
      if (dx * dx + dy * dy > r * r) p.at(x, y) = kOff;
    }
  }
  return p;
}

// A colour panel of w x h in `quarterTurns` showing the splash from its
// top-left corner in RGB565.
Pic splashGlass(int w, int h, int quarterTurns) {
  const bool sideways = quarterTurns % 2 == 1;
  const int lw = sideways ? h : w, lh = sideways ? w : h;
  return turnedGlass(w, h, quarterTurns,
                     [lw, lh](int x, int y) { return x < lw && y < lh ? st7789Pixel(x, y) : kOff; });
}

// Where two pictures differ, for a readable failure.
::testing::AssertionResult samePicture(const Pic& got, const Pic& want) {
  if (got.w != want.w || got.h != want.h) {
    return ::testing::AssertionFailure() << "size " << got.w << "x" << got.h << ", want " << want.w << "x" << want.h;
  }
  int diffs = 0;
  std::string first;
  for (int y = 0; y < got.h; ++y) {
    for (int x = 0; x < got.w; ++x) {
      if (got.at(x, y) == want.at(x, y)) continue;
      if (diffs++ == 0) {
        const RGB g = got.at(x, y), e = want.at(x, y);
        first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(g.r) + "," +
                std::to_string(g.g) + "," + std::to_string(g.b) + ", want " + std::to_string(e.r) + "," +
                std::to_string(e.g) + "," + std::to_string(e.b);
      }
    }
  }
  if (diffs == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diffs << " pixels differ, first " << first;
}

// Runs sondril-sim --once on `config` in a directory holding the splash.
e2e::Result runOnce(const TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c", dir.Write("panels.conf", config)};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.cwd = dir.Path();
  return Exec(kSim, o);
}

TEST(Sim, ThePanelsExampleShowsTheSplashAndHalts) {
  TempDir dir;
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "--wire", dir.Path() + "/wire.log", "-c", "panels.conf"};
  o.cwd = kExamples;
  auto r = Exec(kSim, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "idling...\n");
  EXPECT_NE(r.err.find("msg=\"terminating\" signal=interrupt"), std::string::npos) << r.err;

  const std::string snap = dir.Path() + "/snap/";
  Pic oled = snapshot(snap + "oled.png");
  Pic mono = snapshot(snap + "mono.png");
  EXPECT_TRUE(samePicture(oled, expected(128, 64, ssd1306Pixel)));
  EXPECT_TRUE(samePicture(mono, expected(128, 64, sh1106Pixel)));
  EXPECT_TRUE(samePicture(snapshot(snap + "tft.png"), tftExpected(0)));
  // Halted: both OLEDs switched off, the TFT's backlight off.
  EXPECT_TRUE(samePicture(snapshot(snap + "oled-halted.png"), black(128, 64)));
  EXPECT_TRUE(samePicture(snapshot(snap + "mono-halted.png"), black(128, 64)));
  EXPECT_TRUE(samePicture(snapshot(snap + "tft-halted.png"), black(240, 320)));

  // The event log: one event per line, in the transcript forms.
  const std::string wire = e2e::ReadFileText(dir.Path() + "/wire.log");
  for (const char* line :
       {"open i2c 1\n", "i2c 1 0x3c write 00 ae d3 00 40 a1 c8", "open spi 0.0\n", "connect spi 0.0 4MHz mode0 8bit\n",
        "gpio GPIO25 low\n", "wait 10ms\n", "open spi 0.1\n", "connect spi 0.1 75MHz mode0 8bit\n",
        "spi 0.1 write 2c\n", "close spi 0.0\n", "i2c 1 0x3c write 00 ae\ngpio GPIO18 low\n"}) {
    EXPECT_NE(wire.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(wire.ends_with("\n"));
}

struct PanelCase {
  const char* name;
  std::string config;
  std::function<Pic()> want;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class SimPanels : public ::testing::TestWithParam<PanelCase> {};

TEST_P(SimPanels, TheSplashReachesTheGlass) {
  TempDir dir;
  auto r = runOnce(dir, "display \"p\" {\n" + GetParam().config + "}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p.png"), GetParam().want()));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SimPanels,
    ::testing::Values(
        PanelCase{"SSD1306OnI2CDefaultBus", "type = \"ssd1306\"\nsize = \"\"\naddr = \"3d\"\n",
                  [] { return expected(128, 64, ssd1306Pixel); }},
        PanelCase{"SSD1306OnSPI",
                  "type = \"ssd1306\"\nsize = \"128x64\"\nbus = \"spi0\"\nport = \"0.1\"\ndc = \"GPIO24\"\n",
                  [] { return expected(128, 64, ssd1306Pixel); }},
        PanelCase{"SSD1306Of128x32", "type = \"ssd1306\"\nsize = \"128x32\"\nbus = \"i2c1\"\naddr = \"3c\"\n",
                  [] { return expected(128, 32, ssd1306Pixel); }},
        PanelCase{"SH1106OnI2C", "type = \"sh1106\"\nsize = \"128x64\"\nbus = \"i2c3\"\naddr = \"0x3C\"\n",
                  [] { return expected(128, 64, sh1106Pixel); }},
        PanelCase{"SH1106OnSPI",
                  "type = \"sh1106\"\nsize = \"128x64\"\nbus = \"SPI\"\nport = \"\"\ndc = \"24\"\nreset = \"25\"\ncs = "
                  "\"8\"\n",
                  [] { return expected(128, 64, sh1106Pixel); }},
        PanelCase{"SSD1309OnI2C", "type = \"ssd1309\"\nsize = \"128x64\"\nbus = \"i2c1\"\naddr = \"3c\"\n",
                  [] { return expected(128, 64, ssd1306Pixel); }},
        PanelCase{"SSD1309OnSPI",
                  "type = \"ssd1309\"\nsize = \"\"\nbus = \"spi0\"\nport = \"0.0\"\ndc = \"GPIO24\"\nreset = "
                  "\"GPIO25\"\n",
                  [] { return expected(128, 64, ssd1306Pixel); }},
        PanelCase{"SSD1315OnI2C", "type = \"ssd1315\"\nsize = \"128x64\"\naddr = \"3c\"\n",
                  [] { return expected(128, 64, ssd1306Pixel); }},
        PanelCase{"SH1107Of128x128OnI2C", "type = \"sh1107\"\nsize = \"\"\nbus = \"i2c1\"\naddr = \"3d\"\n",
                  [] { return expected(128, 128, sh1106Pixel); }},
        PanelCase{"SH1107Of64x128OnSPI",
                  "type = \"sh1107\"\nsize = \"64x128\"\nbus = \"spi0\"\nport = \"0.0\"\ndc = \"24\"\nreset = "
                  "\"25\"\ncs = \"8\"\n",
                  [] { return expected(64, 128, sh1106Pixel); }},
        PanelCase{"SH1107Of128x64OnI2C", "type = \"sh1107\"\nsize = \"128x64\"\nbus = \"i2c1\"\naddr = \"3c\"\n",
                  [] { return expected(128, 64, sh1106Pixel); }},
        PanelCase{"ST7789",
                  "type = \"st7789\"\nsize = \"\"\nport = \"1.0\"\ndc = \"GPIO23\"\nreset = "
                  "\"GPIO27\"\nbl = \"GPIO18\"\n",
                  [] { return tftExpected(0); }},
        PanelCase{"ST7789Rotated90",
                  "type = \"st7789\"\nsize = \"240x320\"\nrotate = \"90\"\ndc = \"GPIO23\"\n"
                  "reset = \"GPIO27\"\ncs = \"GPIO7\"\nbl = \"GPIO18\"\n",
                  [] { return tftExpected(1); }},
        PanelCase{"ST7789Rotated180",
                  "type = \"st7789\"\nsize = \"\"\nrotate = \"180\"\ndc = \"GPIO23\"\n"
                  "reset = \"GPIO27\"\nbl = \"GPIO18\"\n",
                  [] { return tftExpected(2); }},
        PanelCase{"ST7789Rotated270",
                  "type = \"st7789\"\nsize = \"\"\nrotate = \"270\"\ndc = \"GPIO23\"\n"
                  "reset = \"GPIO27\"\nbl = \"GPIO18\"\n",
                  [] { return tftExpected(3); }},
        PanelCase{"ST7735", "type = \"st7735\"\nsize = \"\"\ndc = \"GPIO24\"\nreset = \"GPIO25\"\nbl = \"GPIO18\"\n",
                  [] { return splashGlass(128, 160, 0); }},
        PanelCase{"ST7735Of128x128On9Bits",
                  "type = \"st7735\"\nsize = \"128x128\"\nreset = \"GPIO25\"\nbl = \"GPIO18\"\n",
                  [] { return splashGlass(128, 128, 0); }},
        PanelCase{"ST7735Of80x160Rotated90",
                  "type = \"st7735\"\nsize = \"80x160\"\nrotate = \"90\"\ndc = \"GPIO24\"\nreset = "
                  "\"GPIO25\"\nbl = \"GPIO18\"\nfrequency = \"27MHz\"\n",
                  [] { return splashGlass(80, 160, 1); }},
        PanelCase{"ILI9341", "type = \"ili9341\"\nsize = \"\"\ndc = \"GPIO24\"\nreset = \"GPIO25\"\nbl = \"GPIO18\"\n",
                  [] { return splashGlass(240, 320, 0); }},
        PanelCase{"ILI9341Rotated270",
                  "type = \"ili9341\"\nsize = \"240x320\"\nrotate = \"270\"\ndc = \"GPIO24\"\nreset = "
                  "\"GPIO25\"\nbl = \"GPIO18\"\n",
                  [] { return splashGlass(240, 320, 3); }},
        PanelCase{"SSD1322",
                  "type = \"ssd1322\"\nsize = \"\"\nport = \"0.1\"\ndc = \"GPIO24\"\nreset = \"GPIO25\"\ncs = "
                  "\"GPIO8\"\n",
                  [] { return expected(256, 64, ssd1322Pixel); }},
        PanelCase{"SSD1322Of128x32",
                  "type = \"ssd1322\"\nsize = \"128x32\"\ndc = \"GPIO24\"\nreset = \"GPIO25\"\ncs = \"GPIO8\"\n",
                  [] { return expected(128, 32, ssd1322Pixel); }},
        PanelCase{"GC9A01BlackOutsideTheCircle",
                  "type = \"gc9a01\"\nsize = \"\"\ndc = \"GPIO24\"\nreset = \"GPIO25\"\nbl = \"GPIO18\"\n",
                  [] { return roundGlass(splashGlass(240, 240, 0)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every panel size the drivers accept, with a picture of their own.

// A picture larger than every panel: bright colours that change along both
// axes, and a dark mark in the top-left corner that no turn or mirror maps
// onto itself (an F: a column of 7, a bar of 5 on top, one of 3 in the
// middle).
constexpr int kMarkedSide = 320;

RGB markedAt(int x, int y) {
  if ((x == 0 && y < 7) || (y == 0 && x < 5) || (y == 3 && x < 3)) return kOff;
  return {static_cast<uint8_t>(160 + x * 7 % 96), static_cast<uint8_t>(160 + y * 5 % 96),
          static_cast<uint8_t>(160 + (x + y) * 3 % 96)};
}

void writeMarked(const TempDir& dir) {
  sim::Picture p(kMarkedSide, kMarkedSide);
  for (int y = 0; y < kMarkedSide; ++y) {
    for (int x = 0; x < kMarkedSide; ++x) {
      const RGB c = markedAt(x, y);
      p.Put(x, y, {c.r, c.g, c.b});
    }
  }
  ASSERT_TRUE(sim::WritePNG(dir.Path() + "/sondril-color.png", p));
}

// The drivers' conversions of an opaque 8-bit colour (channels widened as
// c * 0x101): SSD1306 on from half scale in any channel, SH1106 on above a
// sum of 384, ST7789 RGB565 shown by bit replication.
RGB ssd1306Of(RGB c) { return (c.r | c.g | c.b) >= 0x80 ? kOn : kOff; }
RGB sh1106Of(RGB c) { return c.r + c.g + c.b > 384 ? kOn : kOff; }
RGB st7789Of(RGB c) {
  const unsigned r5 = c.r >> 3, g6 = c.g >> 2, b5 = c.b >> 3;
  return {static_cast<uint8_t>(r5 << 3 | r5 >> 2), static_cast<uint8_t>(g6 << 2 | g6 >> 4),
          static_cast<uint8_t>(b5 << 3 | b5 >> 2)};
}

// The glass of a W x H panel turned by `quarterTurns` clockwise that shows the
// marked picture upright.
Pic markedGlass(int w, int h, int quarterTurns, RGB (*convert)(RGB)) {
  return turnedGlass(w, h, quarterTurns, [convert](int x, int y) { return convert(markedAt(x, y)); });
}

struct SizeCase {
  std::string name;   // the display's name
  std::string block;  // its attributes
  int w, h, quarterTurns;
  RGB (*convert)(RGB);
  bool round = false;  // only the inscribed circle is glass
};

// Runs sondril-sim on the cases, `perRun` displays a run, and compares every
// snapshot with the marked picture as the panel must show it, and the halted
// one with a dark glass.
void checkSizes(const std::vector<SizeCase>& cases, size_t perRun) {
  for (size_t first = 0; first < cases.size(); first += perRun) {
    const size_t end = std::min(cases.size(), first + perRun);
    TempDir dir;
    writeMarked(dir);
    std::string config;
    for (size_t i = first; i < end; ++i) config += "display \"" + cases[i].name + "\" {\n" + cases[i].block + "}\n";
    Options o;
    o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c", dir.Write("sizes.conf", config)};
    o.cwd = dir.Path();
    auto r = Exec(kSim, o);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = first; i < end; ++i) {
      const SizeCase& c = cases[i];
      SCOPED_TRACE(c.name);
      Pic want = markedGlass(c.w, c.h, c.quarterTurns, c.convert);
      if (c.round) want = roundGlass(want);
      EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/" + c.name + ".png"), want));
      EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/" + c.name + "-halted.png"), black(c.w, c.h)));
    }
  }
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

TEST(SimSizes, SSD1306EveryWidthAndHeight) {
  std::vector<SizeCase> cases;
  int n = 0;
  for (int h = 8; h <= 64; h += 8) {
    for (int w = 8; w <= 128; w += 8, ++n) {
      // Two modules a bus, at the two addresses they can be strapped to.
      const std::string block = "type = \"ssd1306\"\nsize = \"" + sizeText(w, h) + "\"\nbus = \"i2c" +
                                std::to_string(10 + n / 2) + "\"\naddr = \"" + (n % 2 == 0 ? "3c" : "3d") + "\"\n";
      cases.push_back({"ssd1306-" + sizeText(w, h), block, w, h, 0, ssd1306Of});
    }
  }
  // The common modules on SPI, with their reset line.
  n = 0;
  for (auto [w, h] : {std::pair{128, 64}, {128, 32}, {96, 16}, {72, 40}, {64, 48}, {64, 32}}) {
    const std::string k = std::to_string(n++);
    cases.push_back({"ssd1306-spi-" + sizeText(w, h),
                     "type = \"ssd1306\"\nsize = \"" + sizeText(w, h) + "\"\nbus = \"spi2\"\nport = \"2." + k +
                         "\"\ndc = \"GPIO2" + k + "\"\nreset = \"GPIO3" + k + "\"\n",
                     w, h, 0, ssd1306Of});
  }
  checkSizes(cases, 16);
}

// A module of `type` in each size on its own I2C bus (from i2c`bus`0) and on
// SPI port 3 (chip selects 0 on), converted as the SH1106 and SH1107 do.
std::vector<SizeCase> onBothBuses(const std::string& type, std::initializer_list<std::pair<int, int>> sizes,
                                  const std::string& bus) {
  std::vector<SizeCase> cases;
  int n = 0;
  for (auto [w, h] : sizes) {
    const std::string k = std::to_string(n++);
    cases.push_back(
        {type + "-" + sizeText(w, h),
         "type = \"" + type + "\"\nsize = \"" + sizeText(w, h) + "\"\nbus = \"i2c" + bus + k + "\"\naddr = \"3c\"\n", w,
         h, 0, sh1106Of});
    cases.push_back({type + "-spi-" + sizeText(w, h),
                     "type = \"" + type + "\"\nsize = \"" + sizeText(w, h) + "\"\nbus = \"spi3\"\nport = \"3." + k +
                         "\"\ndc = \"GPIO2" + k + "\"\nreset = \"GPIO3" + k + "\"\ncs = \"GPIO4" + k + "\"\n",
                     w, h, 0, sh1106Of});
  }
  return cases;
}

TEST(SimSizes, SH1106FourSizes) {
  checkSizes(onBothBuses("sh1106", {{128, 64}, {64, 48}, {128, 32}, {96, 16}}, "2"), 8);
}

// The SH1107's three modules, the 1.3" one upright and on its side.
TEST(SimSizes, SH1107Modules) { checkSizes(onBothBuses("sh1107", {{128, 128}, {64, 128}, {128, 64}}, "3"), 6); }

TEST(SimSizes, ST7789ModulesInFourRotations) {
  std::vector<SizeCase> cases;
  int n = 0;
  for (auto [w, h] : {std::pair{240, 320}, {240, 240}, {135, 240}, {240, 280}, {172, 320}, {170, 320}}) {
    for (int turns = 0; turns < 4; ++turns, ++n) {
      const std::string k = std::to_string(n);
      cases.push_back({"st7789-" + sizeText(w, h) + "-" + std::to_string(turns * 90),
                       "type = \"st7789\"\nsize = \"" + sizeText(w, h) + "\"\nrotate = \"" +
                           (turns == 0 ? std::string("none") : std::to_string(turns * 90)) + "\"\nport = \"1." + k +
                           "\"\ndc = \"GPIO1" + k + "\"\nreset = \"GPIO2" + k + "\"\nbl = \"GPIO3" + k + "\"\n",
                       w, h, turns, st7789Of});
    }
  }
  // Sides of 0 are the controller's 240: the 240 x 240 module.
  cases.push_back({"st7789-0x0-180",
                   "type = \"st7789\"\nsize = \"0x0\"\nrotate = \"180\"\nport = \"2.0\"\ndc = \"GPIO50\"\n"
                   "reset = \"GPIO51\"\nbl = \"GPIO52\"\n",
                   240, 240, 2, st7789Of});
  checkSizes(cases, 4);
}

// The colour controllers over the shared core: every module size with its
// offsets, mirrors and sub-pixel order, in every rotation.
TEST(SimSizes, ColourControllersModulesInFourRotations) {
  struct Module {
    const char* type;
    int w, h;
    bool round;
  };
  // Port 1.k with data/command GPIO1k and reset GPIO2k, without a backlight.
  const auto block = [](const Module& m, const std::string& size, int turns, const std::string& k) {
    return "type = \"" + std::string(m.type) + "\"\nsize = \"" + size + "\"\nrotate = \"" +
           (turns == 0 ? std::string("none") : std::to_string(turns * 90)) + "\"\nport = \"1." + k +
           "\"\ndc = \"GPIO1" + k + "\"\nreset = \"GPIO2" + k + "\"\n";
  };
  std::vector<SizeCase> cases;
  int n = 0;
  for (const Module& m :
       {Module{"st7735", 128, 160, false}, Module{"st7735", 128, 128, false}, Module{"st7735", 80, 160, false},
        Module{"st7735", 132, 162, false}, Module{"st7735", 100, 120, false}, Module{"ili9341", 240, 320, false},
        Module{"ili9341", 200, 300, false}, Module{"gc9a01", 240, 240, true}, Module{"st7735-black", 128, 160, false},
        Module{"st7735-green", 128, 160, false}}) {
    for (int turns = 0; turns < 4; ++turns, ++n) {
      const std::string k = std::to_string(n);
      cases.push_back({std::string(m.type) + "-" + sizeText(m.w, m.h) + "-" + std::to_string(turns * 90),
                       block(m, sizeText(m.w, m.h), turns, k) + "bl = \"GPIO3" + k + "\"\n", m.w, m.h, turns, st7789Of,
                       m.round});
    }
  }
  // Backlight pins tied high: the halted glass is dark by command.
  for (const Module& m : {Module{"st7735", 128, 160, false}, Module{"ili9341", 240, 320, false},
                          Module{"gc9a01", 240, 240, true}, Module{"st7735-green", 128, 160, false}}) {
    const std::string k = std::to_string(n++);
    cases.push_back({std::string(m.type) + "-no-bl", block(m, "", 1, k), m.w, m.h, 1, st7789Of, m.round});
  }
  checkSizes(cases, 8);
}

// The greyscale panel shows all 16 levels: a picture of 16 grey bands, one
// per level, each exactly the grey the glass renders.
TEST(SimSizes, SSD1322ShowsSixteenGreyLevels) {
  TempDir dir;
  sim::Picture p(256, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 256; ++x) {
      const auto g = static_cast<uint8_t>(17 * (x / 16));
      p.Put(x, y, {g, g, g});
    }
  }
  ASSERT_TRUE(sim::WritePNG(dir.Path() + "/sondril-color.png", p));
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c",
            dir.Write("grey.conf",
                      "display \"g\" {\ntype = \"ssd1322\"\nsize = \"256x64\"\ndc = \"GPIO24\"\nreset = "
                      "\"GPIO25\"\ncs = \"GPIO8\"\n}\n")};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const Pic glass = snapshot(dir.Path() + "/snap/g.png");
  std::set<uint8_t> levels;
  for (const RGB& c : glass.px) levels.insert(c.r);
  EXPECT_EQ(levels.size(), 16u);
  EXPECT_TRUE(samePicture(glass, expected(256, 64, [](int x, int) {
                            const auto g = static_cast<uint8_t>(17 * (x / 16));
                            return RGB{g, g, g};
                          })));
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/g-halted.png"), black(256, 64)));
}

TEST(Sim, TheScriptsExampleDrawsALineInEachRow) {
  TempDir dir;
  Options o;
  o.args = {"--once", "--snapshots", dir.Path() + "/snap", "-c", "scripts.conf"};
  o.cwd = kExamples;
  auto r = Exec(kSim, o);
  ASSERT_EQ(r.status, 0) << r.err;
  Pic tft = snapshot(dir.Path() + "/snap/tft.png");
  ASSERT_EQ(tft.w, 240);
  ASSERT_EQ(tft.h, 320);
  // The ink of each 40-pixel row (what differs from the background), by
  // column: rows 1 to 7 hold a line in a script each; the Arabic and Hebrew
  // ones (rows 3 and 4) read right to left and start at the right edge.
  const RGB back = tft.at(239, 0);  // #101828 as the panel's 16 bits show it
  for (int row = 1; row < 8; ++row) {
    int first = tft.w, last = -1;
    for (int y = row * 40; y < row * 40 + 40; ++y) {
      for (int x = 0; x < tft.w; ++x) {
        if (!(tft.at(x, y) == back)) first = std::min(first, x), last = std::max(last, x);
      }
    }
    SCOPED_TRACE(row);
    ASSERT_GE(last, 0);
    if (row == 3 || row == 4) {
      EXPECT_GE(last, 230);
      EXPECT_GT(first, 8);  // narrower than the panel: the left end stays clear
    } else {
      EXPECT_LE(first, 4);
    }
  }
}

TEST(Sim, APanelAtTheWrongAddressFailsSetUpWithTheBusError) {
  TempDir dir;
  auto r = runOnce(dir, "display \"oled\" {\n  type = \"ssd1306\"\n  size = \"\"\n  addr = \"3e\"\n}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level=fatal msg=\"display setup failed\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("I2C1(0x3e): ioctl I2C_RDWR: no such device or address"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Sim, HelpListsItsOwnFlagsAfterTheCommonOnes) {
  Options o;
  o.args = {"--help"};
  auto r = Exec(kSim, o);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  sondril-sim [flags]\n"), std::string::npos) << r.out;
  size_t last = r.out.find("-T, --trace");
  ASSERT_NE(last, std::string::npos) << r.out;
  for (const char* flag : {"      --once ", "      --show ", "      --snapshots string ", "      --wire string "}) {
    size_t at = r.out.find(flag);
    EXPECT_GT(at, last) << flag << "\n" << r.out;
    if (at != std::string::npos) last = at;
  }
}

TEST(Sim, AnUnwritableWireFileIsACommandError) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o;
  o.args = {"--once", "--wire", dir.Path() + "/missing/wire.log", "-c", kExamples + "/panels.conf"};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 1);
  const std::string msg = "open " + dir.Path() + "/missing/wire.log: no such file or directory";
  EXPECT_NE(r.err.find("Error: " + msg + "\nUsage:"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("Fatal error: " + msg + "\n")) << r.err;
}

// What a terminal shows after `out`: the rows of an emulated cols x rows
// screen, following cursor moves, clearing and line ends (colours dropped).
std::vector<std::string> screenOf(const std::string& out, int cols, int rows) {
  std::vector<std::vector<std::string>> cells(size_t(rows), std::vector<std::string>(size_t(cols), " "));
  int x = 0, y = 0, top = 0, bottom = rows - 1, savedX = 0, savedY = 0;
  const auto scroll = [&] {
    cells.erase(cells.begin() + top);
    cells.insert(cells.begin() + bottom, std::vector<std::string>(size_t(cols), " "));
  };
  for (size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '\x1b' && i + 1 < out.size() && (out[i + 1] == '7' || out[i + 1] == '8')) {
      if (out[i + 1] == '7')
        savedX = x, savedY = y;
      else
        x = savedX, y = savedY;
      i += 2;
      continue;
    }
    if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      size_t j = i + 2;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
      const std::string p = out.substr(i + 2, j - i - 2);
      const char f = j < out.size() ? out[j] : 'm';
      int a = 0, b = 0;
      std::sscanf(p.c_str(), "%d;%d", &a, &b);
      if (f == 'H') y = std::max(a, 1) - 1, x = std::max(b, 1) - 1;
      if (f == 'J' && a == 2)
        for (auto& r : cells) std::fill(r.begin(), r.end(), " ");
      if (f == 'r') {
        top = p.empty() ? 0 : a - 1, bottom = p.empty() ? rows - 1 : b - 1;
        x = y = 0;
      }
      if (f == 'K')
        for (int k = x; k < cols; ++k) cells[size_t(y)][size_t(k)] = " ";
      i = j + 1;
      continue;
    }
    if (c == '\r') {
      x = 0, ++i;
      continue;
    }
    if (c == '\n') {
      if (y == bottom)
        scroll();
      else
        y = std::min(y + 1, rows - 1);
      ++i;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(c);
    const size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 1;
    if (x >= cols) {  // wraps
      x = 0;
      if (y == bottom)
        scroll();
      else
        y = std::min(y + 1, rows - 1);
    }
    cells[size_t(y)][size_t(x++)] = out.substr(i, len);
    i += len;
  }
  std::vector<std::string> lines;
  for (const auto& r : cells) {
    std::string l;
    for (const auto& cell : r) l += cell;
    lines.push_back(l);
  }
  return lines;
}

TEST(Sim, ShowDrawsThePanelsInTheTerminalAndLeavesItUsable) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  // The panels of panels.conf, a text on the first and a knob.
  const std::string panels = e2e::ReadFileText(kExamples + "/panels.conf");
  Options o;
  o.args = {"--show", "-c", dir.Write("show.conf", panels + R"(
player {
  type = "mpd"
  host = "/nonexistent/socket"
}
input "knob" {
  type = "rotary"
}
visual "hello" {
  type   = "text"
  config = { display = "oled", text = "Hello" }
}
page "main" {
  visual = ["hello"]
}
)")};
  o.cwd = dir.Path();
  e2e::Terminal t(kSim, o, 80, 24);
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  // At 80 x 24 one panel at a time, the status line on row 21, the log in
  // the three rows below.
  const auto logHas = [](const std::vector<std::string>& screen, const std::string& text) {
    return std::any_of(screen.begin() + 21, screen.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  std::vector<std::string> screen = screenOf(t.Output(), 80, 24);
  EXPECT_TRUE(screen[0].starts_with("\u250coled (ssd1306)")) << screen[0];
  EXPECT_TRUE(
      screen[20].starts_with("panel 1/3, Tab: next | knob: \u2192 \u2190 turn, Enter click, h hold | Ctrl-C: stop"))
      << screen[20];
  EXPECT_NE(t.Output().find("\x1b[38;2;"), std::string::npos);
  // The log scrolls below the status line and leaves the panel alone.
  ASSERT_TRUE(t.WaitFor("player not available")) << t.Output();
  screen = screenOf(t.Output(), 80, 24);
  EXPECT_TRUE(logHas(screen, "player not available")) << t.Output();
  EXPECT_TRUE(screen[0].starts_with("\u250coled (ssd1306)")) << screen[0];
  EXPECT_TRUE(screen[17].starts_with("\u2514\u2500")) << screen[17];
  // Tab turns to the next panel.
  t.Type("\t");
  ASSERT_TRUE(t.WaitUntil([](const std::string& out) { return screenOf(out, 80, 24)[20].starts_with("panel 2/3"); }));
  screen = screenOf(t.Output(), 80, 24);
  EXPECT_TRUE(screen[0].starts_with("\u250cmono (sh1106)")) << screen[0];
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);

  // The halted panel is drawn last, then the whole terminal scrolls again
  // with the cursor at the start of its last row, below everything.
  const std::string& all = t.Output();
  ASSERT_GT(all.rfind("\x1b[r"), all.find("terminating"));
  EXPECT_TRUE(all.ends_with("\x1b[0m\x1b[r\x1b[24;1H")) << ::testing::PrintToString(all.substr(all.size() - 40));
  screen = screenOf(all, 80, 24);
  EXPECT_TRUE(screen[0].starts_with("\u250cmono (sh1106)")) << screen[0];
  EXPECT_TRUE(logHas(screen, "terminating")) << all;
}

// Redrawn by difference: with a seconds clock on a colour panel at 200 x 60,
// each second's frame writes what the clock changed, a few kB, where
// redrawing the terminal whole wrote megabytes a second. Frames are counted
// (one a second, as the clock ticks), not time.
TEST(Sim, ShowWritesLittleForASecondsClock) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o;
  o.args = {"--show", "-c", dir.Write("clock.conf", R"(player {
  type = "mpd"
  host = "/nonexistent/socket"
}
display "tft" {
  type  = "st7789"
  size  = "240x320"
  port  = "0.1"
  dc    = "GPIO23"
  reset = "GPIO27"
  cs    = "GPIO7"
  bl    = "GPIO18"
}
visual "clock" {
  type   = "clock"
  config = { display = "tft", format = "%H:%M:%S", size = "48", color = "#ffc040", background = "#101828" }
}
page "main" {
  visual = ["clock"]
}
)")};
  o.cwd = dir.Path();
  e2e::Terminal t(kSim, o, 200, 60);
  const auto frames = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("\x1b"
                              "8");
         at != std::string::npos; at = out.find("\x1b"
                                                "8",
                                                at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(t.WaitUntil([&](const std::string& out) { return frames(out) >= 1; })) << t.Output().size();
  const size_t start = t.Output().size(), first = frames(t.Output());
  constexpr size_t kFrames = 4;
  ASSERT_TRUE(t.WaitUntil([&](const std::string& out) { return frames(out) >= first + kFrames; }));
  // Up to the end of the last of them.
  const std::string& out = t.Output();
  size_t end = start;
  for (size_t n = 0; n < kFrames; ++n)
    end = out.find(
              "\x1b"
              "8",
              end) +
          2;
  const size_t perFrame = (end - start) / kFrames;
  RecordProperty("bytes_per_frame", int(perFrame));
  EXPECT_LT(perFrame, 20000u) << "a frame of the clock";
  EXPECT_GT(perFrame, 0u);
  // The first frame drew the whole panel, which these are a small part of.
  EXPECT_GT(start, 10 * perFrame);
  t.Signal(SIGINT);
  EXPECT_EQ(t.Wait(), 0);
}

}  // namespace

namespace {

// `count` SSD1306 panels named p0, p1, ..., two to an I2C bus.
std::string manyPanels(int count) {
  std::string config;
  for (int i = 0; i < count; ++i) {
    config += "display \"p" + std::to_string(i) + "\" {\n  type = \"ssd1306\"\n  size = \"128x64\"\n  bus = \"i2c" +
              std::to_string(i / 2 + 1) + "\"\n  addr = \"" + (i % 2 == 0 ? "3c" : "3d") + "\"\n}\n";
  }
  return config;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Links planted in the snapshot directory, where the temporary file and the
// picture go, are neither written through nor followed.
TEST(Sim, SnapshotsNeverWriteThroughPlantedLinks) {
  TempDir dir;
  const std::string victim = dir.Write("victim", "keep me");
  const std::string other = dir.Write("other", "keep me too");
  std::filesystem::create_directories(dir.Path() + "/snap");
  std::filesystem::create_symlink(victim, dir.Path() + "/snap/p.png.tmp");
  std::filesystem::create_symlink(other, dir.Path() + "/snap/p.png");
  auto r = runOnce(dir, "display \"p\" {\n  type = \"ssd1306\"\n  size = \"128x64\"\n  addr = \"3c\"\n}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::ReadFileText(victim), "keep me");
  EXPECT_EQ(e2e::ReadFileText(other), "keep me too");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() + "/snap/p.png"));
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p.png"), expected(128, 64, ssd1306Pixel)));
  EXPECT_EQ(filesIn(dir.Path() + "/snap"), (std::set<std::string>{"p.png", "p-halted.png", "p.png.tmp"}));
}

// Every display gets files of its own, whatever its name holds.
TEST(Sim, SnapshotFileNamesAreDistinctAndSafe) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"x", "x"},
      {"x-halted", "x%2Dhalted"},
      {"a/b", "a%2Fb"},
      {"a_b", "a_b"},
      {"a\\u0000b", "a%00b"},
      {"oled.png\\u0000", "oled.png%00"},
      {".hidden", "%2Ehidden"},
      {"50%", "50%25"},
      {"é", "%C3%A9"},
      {"-x", "%2Dx"},
      {"", "%"},
  };
  std::string config;
  int bus = 1;
  for (const auto& [name, stem] : names) {
    config += "display \"" + name + "\" {\n  type = \"ssd1306\"\n  size = \"\"\n  addr = \"3c\"\n  bus = \"i2c" +
              std::to_string(bus++) + "\"\n}\n";
  }
  auto r = runOnce(dir, config);
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> want;
  for (const auto& [name, stem] : names) {
    want.insert(stem + ".png");
    want.insert(stem + "-halted.png");
    // The splash while running; switched off when halted.
    EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/" + stem + ".png"), expected(128, 64, ssd1306Pixel))) << stem;
    EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/" + stem + "-halted.png"), black(128, 64))) << stem;
  }
  EXPECT_EQ(filesIn(dir.Path() + "/snap"), want);
}

// As in the run loop, a name given twice stands for the later display once
// that is set up: its snapshots are that display's.
TEST(Sim, ARepeatedNameHasTheLaterDisplaysSnapshots) {
  TempDir dir;
  auto r = runOnce(dir,
                   "display \"p\" {\n  type = \"ssd1306\"\n  size = \"\"\n  addr = \"3c\"\n}\n"
                   "display \"p\" {\n  type = \"sh1106\"\n  size = \"128x64\"\n  bus = \"i2c2\"\n  addr = \"3c\"\n}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p.png"), expected(128, 64, sh1106Pixel)));
  // Only the later display is halted: its glass goes dark, while the earlier
  // one, left out of the halting pass, would still show the splash.
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p-halted.png"), black(128, 64)));
}

TEST(Sim, ADisplayNameTooLongForAFileNameIsRefusedBeforeAnythingIsDrawn) {
  TempDir dir;
  const std::string name(250, 'n');
  auto r = runOnce(dir, "display \"" + name + "\" {\n  type = \"ssd1306\"\n  size = \"\"\n  addr = \"3c\"\n}\n");
  EXPECT_EQ(r.status, 1);
  const std::string msg = "display name \"" + name + "\" is too long for a snapshot file name";
  EXPECT_NE(r.err.find("Error: " + msg + "\nUsage:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("setting up display"), std::string::npos) << r.err;
}

// Each refresh writes only the snapshots whose glass changed: with 200
// panels, 200 pictures and 200 halted ones, not one per panel per refresh.
TEST(Sim, ASnapshotIsWrittenOnlyWhenItsGlassChanged) {
  TempDir dir;
  auto r = runOnce(dir, manyPanels(200), {"--debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "msg=\"snapshot written\" path="), 400u);
  EXPECT_EQ(occurrences(r.err, "-halted.png\n"), 200u);
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p0.png"), expected(128, 64, ssd1306Pixel)));
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/p199.png"), expected(128, 64, ssd1306Pixel)));
}

// An OLED with a bar in its top 16 rows and a TFT with one in its bottom 20,
// on one page whose `background` line is `bg` (none when empty).
std::string windowsOn(const std::string& bg) {
  return R"(display "oled" {
  type = "ssd1306"
  size = "128x64"
  bus  = "i2c1"
  addr = "3c"
}
display "tft" {
  type  = "st7789"
  size  = "240x320"
  port  = "0.1"
  dc    = "GPIO23"
  reset = "GPIO27"
  cs    = "GPIO7"
  bl    = "GPIO18"
}
display "oled_top" {
  type = "split"
  size = ""
  addr = "oled"
  port = "0,0,128,16"
}
display "tft_bar" {
  type = "split"
  size = ""
  addr = "tft"
  port = "0,300,240,320"
}
visual "top" {
  type   = "progress"
  config = { display = "oled_top" }
}
visual "bar" {
  type   = "volume"
  config = { display = "tft_bar", background = "#400000" }
}
page "main" {
  visual = ["top", "bar"]
)" + (bg.empty() ? "" : "  background = \"" + bg + "\"\n") +
         "}\n";
}

// The splash does not stay around windows: each panel of the page shows the
// page's background (black by default) wherever no visual of it draws.
TEST(SimPages, APanelStartsFromThePageBackgroundAroundItsWindows) {
  // The splash lights OLED pixels below its top band, so a splash left
  // behind would show there.
  const Pic splashOnOled = expected(128, 64, ssd1306Pixel);
  int litBelow = 0;
  for (int y = 16; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) litBelow += splashOnOled.at(x, y) == kOn;
  }
  ASSERT_GT(litBelow, 0);

  struct Case {
    std::string bg;
    RGB oled, tft;  // outside the windows
  };
  // On the TFT through RGB565: 0x10 0x20 0x30 comes back 0x10 0x20 0x31.
  for (const Case& c : {Case{"", kOff, kOff}, Case{"#102030", kOn, {0x10, 0x20, 0x31}}, Case{"#000000", kOff, kOff}}) {
    TempDir dir;
    auto r = runOnce(dir, windowsOn(c.bg));
    ASSERT_EQ(r.status, 0) << r.err;
    // The volume bar, with no player, is its background (in RGB565) across its window.
    const RGB barBg{0x42, 0, 0};
    EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/oled.png"),
                            expected(128, 64, [&](int, int y) { return y < 16 ? kOff : c.oled; })))
        << "background " << c.bg;
    EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/tft.png"),
                            expected(240, 320, [&](int, int y) { return y >= 300 ? barBg : c.tft; })))
        << "background " << c.bg;
  }
}

TEST(SimPages, ABackgroundThatIsNoColourIsASetUpError) {
  TempDir dir;
  auto r = runOnce(dir, windowsOn("navy"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("msg=\"page setup failed\" error=\"invalid background \\\"navy\\\": want #rrggbb\" name=main"),
            std::string::npos)
      << r.err;
}

// The order of the blocks of a kind is not what pairs a visual with its
// display or its page: shuffled, the same glass.
TEST(SimPages, ShuffledBlocksShowTheSameGlass) {
  const std::string displays = R"(display "oled" {
  type = "ssd1306"
  size = "128x64"
  bus  = "i2c1"
  addr = "3c"
}
display "oled_top" {
  type = "split"
  size = ""
  addr = "oled"
  port = "0,0,128,16"
}
display "oled_low" {
  type = "split"
  size = ""
  addr = "oled"
  port = "0,16,128,64"
}
)";
  const std::vector<std::string> blocks = {
      "visual \"rest\" {\n  type = \"screensaver\"\n  config = { after = \"1h\" }\n}\n",
      "visual \"top\" {\n  type = \"progress\"\n  config = { display = \"oled_top\" }\n}\n",
      "visual \"low\" {\n  type = \"text\"\n  config = { display = \"oled_low\", text = \"Sondril\" }\n}\n",
      "visual \"spare\" {\n  type = \"text\"\n  config = { display = \"oled_top\", text = \"not shown\" }\n}\n",
      "page \"main\" {\n  visual = [\"rest\", \"top\", \"low\"]\n}\n",
      "page \"other\" {\n  visual = [\"spare\"]\n}\n",
  };
  const auto glassOf = [&](const std::vector<size_t>& order) {
    std::string cfg = displays;
    for (size_t i : order) cfg += blocks[i];
    TempDir dir;
    auto r = runOnce(dir, cfg);
    EXPECT_EQ(r.status, 0) << r.err;
    return snapshot(dir.Path() + "/snap/oled.png");
  };
  const Pic want = glassOf({0, 1, 2, 3, 4, 5});
  // The text is there, the spare visual's page is not shown.
  int lit = 0;
  for (const RGB& p : want.px) lit += p == kOn;
  ASSERT_GT(lit, 0);
  for (const std::vector<size_t>& order : std::vector<std::vector<size_t>>{
           {3, 2, 1, 0, 4, 5}, {4, 5, 0, 1, 2, 3}, {1, 3, 0, 2, 4, 5}, {2, 0, 3, 1, 4, 5}}) {
    std::string seen;
    for (size_t i : order) seen += std::to_string(i);
    EXPECT_TRUE(samePicture(glassOf(order), want)) << "order " << seen;
  }
}

// --check reports every fault of a file, each where it is, the driver's and
// the visuals' included, and draws nothing.
TEST(SimCheck, ReportsEveryFaultWithItsPlace) {
  TempDir dir;
  const std::string file = dir.Write("bad.conf", R"(display "oled" {
  type = "ssd1306"
  size = "128x64"
  bus  = "i2c1"
  addr = "3c"
}
display "tft" {
  type = "st7789"
  size = "240 x 240"
  port = "0.1"
  dc   = "GPIO23"
}
display "top" {
  type = "split"
  size = ""
  addr = "oled"
  port = "0,0,200,16"
}
visual "song" {
  type   = "text"
  config = { display = "top", text = "{title}", colour = "#ffffff" }
}
visual "when" {
  type   = "clock"
  config = { display = "oled", font = "No Such Font Sans" }
}
page "main" {
  visual     = ["song", "when", "gone"]
  background = "blue"
}
)");
  Options o;
  o.args = {"--check", "-c", file};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            file + ":9:3: display tft size: parsing \"240 \": invalid syntax\n" + file +
                ":17:3: display top port: the window \"0,0,200,16\" lies outside its display \"oled\" (128x64)\n" +
                file + ":21:49: visual song config colour: unknown config key \"colour\"\n" + file +
                ":25:32: visual when config font: font \"No Such Font Sans\" not found\n" + file +
                ":28:3: page main visual: visual \"gone\" is not available\n" + file +
                ":29:3: page main background: invalid background \"blue\": want #rrggbb\n"
                "6 errors in " +
                file + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/snap"));
}

// In JSON too, a visual's key is found where the file writes it.
TEST(SimCheck, AKeyOfAJSONFileIsFoundWhereItIs) {
  TempDir dir;
  const std::string file = dir.Write("bad.json", R"({
  "display": {
    "oled": {"type": "ssd1306", "size": "128x64", "bus": "i2c1", "addr": "3c"}
  },
  "visual": {
    "song": {
      "type": "text",
      "config": {"display": "oled", "colour": "#ffffff"}
    }
  },
  "page": {"main": {"visual": ["song"]}}
}
)");
  Options o;
  o.args = {"--check", "-c", file};
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, file + ":8:37: visual song config colour: unknown config key \"colour\"\n1 error in " + file + "\n");
}

// In TOML, at the value of the key.
TEST(SimCheck, TOMLFaultsAreFoundWhereTheyAre) {
  TempDir dir;
  const std::string file = dir.Write("bad.toml", R"([[display]]
name = "oled"
type = "ssd1306"
size = "128x64"
bus = "i2c1"
address = "3c"

[[display]]
name = "tft"
type = "st7789"
size = "240 x 240"
port = "0.1"

[[visual]]
name = "song"
type = "text"

[visual.config]
display = "oled"
colour = "#ffffff"

[[page]]
name = "main"
visual = ["song", "gone"]
)");
  Options o;
  o.args = {"--check", "-c", file};
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, file + ":11:8: display tft size: parsing \"240 \": invalid syntax\n" + file +
                       ":20:10: visual song config colour: unknown config key \"colour\"\n" + file +
                       ":24:10: page main visual: visual \"gone\" is not available\n3 errors in " + file + "\n");
}

TEST(SimCheck, SyntaxErrorsAreEachReportedWithTheirPlace) {
  TempDir dir;
  const std::string file = dir.Write("p.json", "{\"display\": {\"x\": {\"type\": 1, \"size\": }}}");
  Options o;
  o.args = {"--check", "-c", file};
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(file + ":1:39: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error in " + file + "\n"), std::string::npos) << r.err;
}

// Every configuration that ships passes the check, and a good one is listed.
TEST(SimCheck, EveryShippedExamplePasses) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(kExamples)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".conf" || ext == ".json" || ext == ".toml") files.push_back(e.path().string());
  }
  files.push_back(std::string(SONDRIL_DIST) + "/sondril.conf");
  ASSERT_GE(files.size(), 10u);
  for (const std::string& f : files) {
    Options o;
    o.args = {"--check", "-c", f};
    o.cwd = kExamples;
    auto r = Exec(kSim, o);
    EXPECT_EQ(r.status, 0) << f << "\n" << r.err;
    EXPECT_TRUE(r.out.starts_with(f + ": good\n  display \"")) << f << "\n" << r.out;
  }
}

// --scale N writes each pixel of the glass as an N x N square.
TEST(SimScale, SnapshotsAtAScale) {
  TempDir dir;
  auto r = runOnce(dir, windowsOn(""), {"--scale", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/oled.png"), black(384, 192)));
  const RGB barBg{0x42, 0, 0};
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/tft.png"),
                          expected(720, 960, [&](int, int y) { return y >= 900 ? barBg : kOff; })));
  EXPECT_TRUE(samePicture(snapshot(dir.Path() + "/snap/tft-halted.png"), black(720, 960)));
  for (const char* bad : {"0", "17", "x", "2.5", "-1", ""}) {
    TempDir d;
    auto e = runOnce(d, windowsOn(""), {std::string("--scale=") + bad});
    if (std::string_view(bad).empty()) {
      EXPECT_EQ(e.status, 0) << "the empty value is the default";
      continue;
    }
    EXPECT_EQ(e.status, 1) << bad;
    EXPECT_NE(e.err.find("invalid --scale \"" + std::string(bad) + "\": want a whole number from 1 to 16"),
              std::string::npos)
        << e.err;
  }
}

// A side of 0 is the driver's: the glass has the size the panel is driven at.
TEST(Sim, TheGlassHasTheSizeTheDriverDrives) {
  struct Case {
    std::string block;
    int w, h;
  };
  const Case cases[] = {
      {"type = \"st7789\"\nsize = \"0x0\"\ndc = \"GPIO23\"\nreset = \"GPIO27\"\nbl = \"GPIO18\"\n", 240, 240},
      {"type = \"st7789\"\nsize = \"240x0\"\ndc = \"GPIO23\"\nreset = \"GPIO27\"\nbl = \"GPIO18\"\n", 240, 240},
      {"type = \"st7789\"\nsize = \"0x320\"\ndc = \"GPIO23\"\nreset = \"GPIO27\"\nbl = \"GPIO18\"\n", 240, 320},
      {"type = \"sh1106\"\nsize = \"0x64\"\naddr = \"3c\"\n", 128, 64},
      {"type = \"st7735\"\nsize = \"0x128\"\ndc = \"GPIO23\"\nreset = \"GPIO27\"\nbl = \"GPIO18\"\n", 128, 128},
      {"type = \"ili9341\"\nsize = \"0x0\"\ndc = \"GPIO23\"\nreset = \"GPIO27\"\nbl = \"GPIO18\"\n", 240, 320},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = runOnce(dir, "display \"p\" {\n" + c.block + "}\n");
    ASSERT_EQ(r.status, 0) << c.block << r.err;
    const Pic got = snapshot(dir.Path() + "/snap/p.png");
    EXPECT_EQ(got.w, c.w) << c.block;
    EXPECT_EQ(got.h, c.h) << c.block;
  }
}

TEST(Sim, TheWireLogIsCompleteWhileIdling) {
  TempDir dir;
  Options o;
  const std::string wire = dir.Path() + "/wire.log";
  o.args = {"--wire", wire, "-c", "panels.conf"};
  o.cwd = kExamples;
  e2e::Terminal t(kSim, o);
  ASSERT_TRUE(t.WaitFor("idling...")) << t.Output();
  const std::string idle = e2e::ReadFileText(wire);
  t.Signal(SIGTERM);
  EXPECT_EQ(t.Wait(), 128 + SIGTERM);
  // Everything up to idling is in the file, to the last line end.
  EXPECT_TRUE(idle.ends_with("\n")) << idle.substr(idle.size() > 200 ? idle.size() - 200 : 0);
  EXPECT_NE(idle.find("spi 0.1 write 2c"), std::string::npos);
  EXPECT_EQ(e2e::ReadFileText(wire), idle);
}

TEST(Sim, AWireLogThatCannotBeWrittenIsFatal) {
  TempDir dir;
  auto r = runOnce(dir, "display \"p\" {\n  type = \"ssd1306\"\n  size = \"\"\n  addr = \"3c\"\n}\n",
                   {"--wire", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level=fatal msg=\"writing the wire log failed\" error=\"write /dev/full: no space left on "
                       "device\" path=/dev/full\n"),
            std::string::npos)
      << r.err;
}

TEST(Sim, ShowRefusesWhatIsNotAColourTerminal) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o;
  o.args = {"--show", "--once", "-c", kExamples + "/panels.conf"};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);  // standard output is a pipe
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string msg = "--show needs a terminal on standard output";
  EXPECT_TRUE(r.err.starts_with("Error: " + msg + "\nUsage:")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nFatal error: " + msg + "\n")) << r.err;

  o.env["TERM"] = "dumb";
  e2e::Terminal t(kSim, o);
  EXPECT_EQ(t.Wait(), 1);
  EXPECT_NE(t.Output().find("Error: --show needs a terminal that shows colours, and TERM is \"dumb\""),
            std::string::npos)
      << t.Output();
  EXPECT_EQ(t.Output().find("\x1b[38;2;"), std::string::npos);
}

// `--snapshots=` and `--wire=` are the empty value: no snapshots, no wire log,
// and the argument after them is not taken for a file name.
TEST(Sim, EmptyValuesAfterEqualsAreTheDefaults) {
  TempDir dir;
  dir.Write("sondril-color.png", e2e::ReadFileText(kExamples + "/sondril-color.png"));
  Options o;
  o.args = {"--once", "--snapshots=", "--wire=", "-c", kExamples + "/panels.conf"};
  o.cwd = dir.Path();
  auto r = Exec(kSim, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(dir.Path()), (std::set<std::string>{"sondril-color.png"}));
}

}  // namespace
