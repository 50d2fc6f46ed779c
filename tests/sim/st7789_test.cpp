// The ST7789 model against command streams written from the controller's
// command table: windows, memory access control, pixel formats, the IPS
// glass's inversion, power states, scrolling and reads.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "sim/glass.h"
#include "sim/models.h"
#include "sim/tft.h"

namespace {

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::ExpectGlass;
using simtest::kBlack;
using simtest::kBlue;
using simtest::kGreen;
using simtest::kRed;
using simtest::Pixels;
using simtest::Pixels565;
using simtest::RGB;
using simtest::SleepOut;
using simtest::Step;
using simtest::Steps;
using simtest::Window;

// Awake, true colours (INVON on the IPS glass), 16-bit pixels, on.
void Awake16(sim::Controller& m) {
  SleepOut(m);
  Cmd(m, {0x21});
  Cmd(m, {0x3A});
  Data(m, {0x55});
  Cmd(m, {0x29});
}

TEST(ST7789, WindowWrapsAndWriteContinues) {
  auto m = sim::NewST7789(240, 320);
  Awake16(*m);
  Window(*m, 10, 12, 20, 21);
  Cmd(*m, {0x2C});
  const Bytes px = Pixels565({0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x0841, 0xF81F});
  // Split mid-pixel: a pixel's two bytes may arrive in separate transfers.
  Data(*m, Bytes(px.begin(), px.begin() + 3));
  Data(*m, Bytes(px.begin() + 3, px.end()));
  Cmd(*m, {0x3C});  // continue where the last write stopped
  Data(*m, Pixels565({0x07E0}));
  ExpectGlass(m->Glass(), {{{10, 20}, {255, 0, 255}},  // the seventh pixel wrapped to the start
                           {{11, 20}, kGreen},         // overwritten by the continued write
                           {{12, 20}, kBlue},
                           {{10, 21}, {255, 255, 255}},
                           {{11, 21}, {132, 130, 132}},  // 10000 100000 10000 replicated
                           {{12, 21}, {8, 8, 8}}});      // 00001 000010 00001
}

TEST(ST7789, MemoryAccessControlMapsTheWindow) {
  struct Case {
    uint8_t madctl;
    int xs, xe, ys, ye;
    std::pair<int, int> first, second;  // where the first two pixels land
  } cases[] = {
      {0x00, 0, 239, 0, 319, {0, 0}, {1, 0}},         {0x40, 0, 239, 0, 319, {239, 0}, {238, 0}},  // MX
      {0x80, 0, 239, 0, 319, {0, 319}, {1, 319}},                                                  // MY
      {0xC0, 0, 239, 0, 319, {239, 319}, {238, 319}},                                              // MX MY
      {0x20, 0, 319, 0, 239, {0, 0}, {0, 1}},          // MV: columns run down the rows
      {0x60, 0, 319, 0, 239, {239, 0}, {239, 1}},      // MV MX
      {0xA0, 0, 319, 0, 239, {0, 319}, {0, 318}},      // MV MY
      {0xE0, 0, 319, 0, 239, {239, 319}, {239, 318}},  // MV MX MY
      {0x20, 300, 301, 5, 5, {5, 300}, {5, 301}},      // MV: column addresses past 239
      {0x00, 239, 239, 7, 8, {239, 7}, {239, 8}},      // one-column window
  };
  for (const auto& c : cases) {
    auto m = sim::NewST7789(240, 320);
    Awake16(*m);
    Cmd(*m, {0x36});
    Data(*m, {c.madctl});
    Window(*m, c.xs, c.xe, c.ys, c.ye);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800, 0x001F}));
    SCOPED_TRACE(testing::Message() << "MADCTL " << std::hex << int(c.madctl));
    ExpectGlass(m->Glass(), {{c.first, kRed}, {c.second, kBlue}});
  }
}

TEST(ST7789, PixelFormats) {
  struct Case {
    const char* name;
    std::vector<Step> setup;
    Bytes data;
    RGB first, second;
  } cases[] = {
      {"power-on 18-bit", {}, {0xFC, 0x80, 0x04, 0x00, 0x00, 0xFC}, {255, 130, 4}, kBlue},
      {"16-bit big-endian", {{0x3A, {0x55}}}, {0x84, 0x10, 0xF8, 0x00}, {132, 130, 132}, kRed},
      {"16-bit little-endian", {{0x3A, {0x55}}, {0xB0, {0x00, 0xF8}}}, {0x10, 0x84, 0x00, 0xF8}, {132, 130, 132}, kRed},
      {"16-bit ENDIAN clear", {{0x3A, {0x55}}, {0xB0, {0x00, 0xF0}}}, {0x84, 0x10, 0xF8, 0x00}, {132, 130, 132}, kRed},
      {"12-bit", {{0x3A, {0x53}}}, {0xF0, 0x8F, 0x1E}, {255, 0, 136}, {255, 17, 238}},
      {"18-bit", {{0x3A, {0x66}}}, {0x04, 0xFC, 0x80, 0xFF, 0x03, 0x00}, {4, 255, 130}, kRed},
      {"undefined format ignored", {{0x3A, {0x55}}, {0x3A, {0x51}}}, {0x84, 0x10, 0xF8, 0x00}, {132, 130, 132}, kRed},
      // Porch, frame rate, power and gamma settings: parameters that look like
      // pixel data or formats change nothing.
      {"analogue settings passed over",
       {{0x3A, {0x55}},
        {0xB2, {0x0C, 0x0C, 0x00, 0x33, 0x33}},
        {0xC6, {0x0F}},
        {0xD0, {0xA4, 0xA1}},
        {0xE0, {0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, 0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23}}},
       {0x84, 0x10, 0xF8, 0x00},
       {132, 130, 132},
       kRed},
  };
  for (const auto& c : cases) {
    auto m = sim::NewST7789(240, 320);
    SleepOut(*m);
    Cmd(*m, {0x21, 0x29});
    Steps(*m, c.setup);
    Cmd(*m, {0x2C});
    Data(*m, c.data);
    SCOPED_TRACE(c.name);
    ExpectGlass(m->Glass(), {{{0, 0}, c.first}, {{1, 0}, c.second}});
  }
}

TEST(ST7789, GlassStates) {
  const RGB white{255, 255, 255}, grey{132, 130, 132};
  const Pixels shown{{{0, 0}, kRed}, {{1, 0}, grey}, {{1, 1}, kBlue}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool backlight;
    Pixels expect;
    RGB rest;
  } cases[] = {
      {"on", {}, true, shown, kBlack},
      {"inversion off shows inverted colours",
       {{0x20, {}}},
       true,
       {{{0, 0}, {0, 255, 255}}, {{1, 0}, {123, 125, 123}}, {{1, 1}, {255, 255, 0}}},
       white},
      {"backlight off", {}, false, {}, kBlack},
      {"sleep in", {{0x10, {}}}, true, {}, kBlack},
      {"display off", {{0x28, {}}}, true, {}, kBlack},
      {"display on again", {{0x28, {}}, {0x29, {}}}, true, shown, kBlack},
      {"blue-green-red filter order",
       {{0x36, {0x08}}},
       true,
       {{{0, 0}, kBlue}, {{1, 0}, grey}, {{1, 1}, kRed}},
       kBlack},
      {"idle: eight colours", {{0x39, {}}}, true, {{{0, 0}, kRed}, {{1, 0}, white}, {{1, 1}, kBlue}}, kBlack},
      {"partial mode shows rows 1 to 2", {{0x12, {}}, {0x30, {0, 1, 0, 2}}}, true, {{{1, 1}, kBlue}}, kBlack},
      {"normal mode ends partial mode", {{0x12, {}}, {0x30, {0, 1, 0, 2}}, {0x13, {}}}, true, shown, kBlack},
  };
  for (const auto& c : cases) {
    auto m = sim::NewST7789(240, 320);
    Awake16(*m);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800, 0x8410}));
    Window(*m, 1, 1, 1, 1);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0x001F}));
    m->Advance(120ms);  // sleep-in is taken 120 ms after sleep-out
    Steps(*m, c.steps);
    m->SetBacklight(c.backlight);
    SCOPED_TRACE(c.name);
    ExpectGlass(m->Glass(), c.expect, c.rest);
  }
}

TEST(ST7789, PowerOnIsAsleepWithInversionOff) {
  auto m = sim::NewST7789(240, 320);
  ExpectGlass(m->Glass(), {});
  SleepOut(*m);
  Cmd(*m, {0x29});  // black memory through the IPS glass without INVON
  ExpectGlass(m->Glass(), {}, {255, 255, 255});
}

TEST(ST7789, ResetsRestorePowerOnRegistersAndKeepMemory) {
  for (bool software : {true, false}) {
    auto m = sim::NewST7789(240, 320);
    Awake16(*m);
    Cmd(*m, {0x36});
    Data(*m, {0xC0});
    Window(*m, 5, 5, 5, 5);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800}));  // physical (234, 314)
    if (software) {
      Cmd(*m, {0x01});
    } else {
      m->SetReset(false);
      SleepOut(*m);  // held in reset: ignored
      Cmd(*m, {0x29});
      EXPECT_EQ(m->Glass().At(234, 314), kBlack);
      m->SetReset(true);
    }
    SCOPED_TRACE(software ? "SWRESET" : "RES line");
    ExpectGlass(m->Glass(), {});  // asleep and off
    SleepOut(*m);
    Cmd(*m, {0x21, 0x29, 0x2C});
    Data(*m, {0x00, 0xFC, 0x00});  // 18-bit, full window, no mirroring
    ExpectGlass(m->Glass(), {{{234, 314}, kRed}, {{0, 0}, kGreen}});
  }
}

TEST(ST7789, SmallGlassShowsAWindowOfTheArray) {
  struct Case {
    int w, h;
    std::pair<int, int> topLeft, bottomRight;  // array positions of the glass corners
  } cases[] = {{240, 240, {0, 0}, {239, 239}}, {135, 240, {52, 40}, {186, 279}}, {240, 320, {0, 0}, {239, 319}}};
  for (const auto& c : cases) {
    auto m = sim::NewST7789(c.w, c.h);
    Awake16(*m);
    Window(*m, c.topLeft.first, c.topLeft.first, c.topLeft.second, c.topLeft.second);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800}));
    Window(*m, c.bottomRight.first, c.bottomRight.first, c.bottomRight.second, c.bottomRight.second);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0x001F}));
    // Just outside the window: must not show.
    Window(*m, c.bottomRight.first, c.bottomRight.first, c.bottomRight.second + 1, c.bottomRight.second + 1);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0x07E0}));
    const auto g = m->Glass();
    ASSERT_EQ(g.Width, c.w);
    ASSERT_EQ(g.Height, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    ExpectGlass(g, {{{0, 0}, kRed}, {{c.w - 1, c.h - 1}, kBlue}});
  }
}

// After sleep-out the controller needs 5 ms before it takes the next
// command, and 120 ms before it takes sleep-in: earlier ones are lost.
TEST(ST7789, CommandsTooSoonAfterSleepOutAreLost) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds settle;   // between SLPOUT and COLMOD
    std::chrono::nanoseconds toSleep;  // between SLPOUT and SLPIN
    bool formatTaken, asleep;
  } cases[] = {
      {"COLMOD at once", 0ms, 200ms, false, true},    {"COLMOD after 4.9 ms", 4900us, 200ms, false, true},
      {"COLMOD after 5 ms", 5ms, 200ms, true, true},  {"SLPIN after 119 ms", 5ms, 119ms, true, false},
      {"SLPIN after 120 ms", 5ms, 120ms, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sim::NewST7789(240, 320);
    Cmd(*m, {0x11});
    m->Advance(c.settle);
    Cmd(*m, {0x3A});
    Data(*m, {0x55});  // 16-bit pixels, or parameters of nothing
    m->Advance(5ms);
    Cmd(*m, {0x21, 0x29, 0x2C});
    Data(*m, {0xF8, 0x00, 0x00});  // a red pixel in either format
    m->Advance(c.toSleep - c.settle - 5ms);
    Cmd(*m, {0x10});
    if (c.asleep) {
      ExpectGlass(m->Glass(), {});
    } else {
      ExpectGlass(m->Glass(), {{{0, 0}, kRed}});
    }
    Cmd(*m, {0x0C});
    Bytes format(1);
    m->Read(format);
    EXPECT_EQ(format[0], c.formatTaken ? 0x55 : 0x66);
  }
}

// Modules whose glass is smaller than the memory are wired to a part of it
// (240 x 240: rows 0 to 239; 135 x 240: columns 52 to 186, rows 40 to 279).
// A host reversing columns or rows (MX, MY) must offset its window from the
// memory's far edge to reach the glass. Each case writes a red pixel at the
// window's first address and a blue one at its last, for the logical (0, 0)
// and (W - 1, H - 1) of a rotated picture.
TEST(ST7789, ReversedWindowsMustBeOffsetToReachTheGlass) {
  struct Case {
    const char* name;
    int w, h;
    uint8_t madctl;
    int xs, ys;                                    // window start; its size is the logical picture's
    std::optional<std::pair<int, int>> red, blue;  // glass positions, or not on the glass
  } cases[] = {
      // 240 x 240 turned by 180 degrees: rows 0 to 239 are rows 319 to 80
      // reversed, off the glass; rows 80 to 319 are on it.
      {"240x240 180 from row 0", 240, 240, 0xC0, 0, 0, std::nullopt, {{0, 80}}},
      {"240x240 180 from row 80", 240, 240, 0xC0, 0, 80, {{239, 239}}, {{0, 0}}},
      {"240x240 270 from column 80", 240, 240, 0xA0, 80, 0, {{0, 239}}, {{239, 0}}},
      {"135x240 0 at the origin", 135, 240, 0x00, 0, 0, std::nullopt, {{82, 199}}},
      {"135x240 0", 135, 240, 0x00, 52, 40, {{0, 0}}, {{134, 239}}},
      {"135x240 90", 135, 240, 0x60, 40, 53, {{134, 0}}, {{0, 239}}},
      {"135x240 180", 135, 240, 0xC0, 53, 40, {{134, 239}}, {{0, 0}}},
      {"135x240 270", 135, 240, 0xA0, 40, 52, {{0, 239}}, {{134, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sideways = (c.madctl & 0x20) != 0;
    const int lw = sideways ? c.h : c.w, lh = sideways ? c.w : c.h;
    auto m = sim::NewST7789(c.w, c.h);
    Awake16(*m);
    Cmd(*m, {0x36});
    Data(*m, {c.madctl});
    Window(*m, c.xs, c.xs, c.ys, c.ys);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800}));
    Window(*m, c.xs + lw - 1, c.xs + lw - 1, c.ys + lh - 1, c.ys + lh - 1);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0x001F}));
    Pixels want;
    if (c.red) want[*c.red] = kRed;
    if (c.blue) want[*c.blue] = kBlue;
    ExpectGlass(m->Glass(), want);
  }
}

TEST(ST7789, VerticalScrolling) {
  auto m = sim::NewST7789(240, 320);
  Awake16(*m);
  // Markers in column 0 of memory rows 5, 19, 20, 21 and 315.
  const std::pair<int, RGB> markers[] = {
      {5, kRed}, {19, kGreen}, {20, kBlue}, {21, {255, 255, 255}}, {315, {255, 0, 255}}};
  const uint16_t codes[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0xF81F};
  for (size_t i = 0; i < 5; ++i) {
    Window(*m, 0, 0, markers[i].first, markers[i].first);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({codes[i]}));
  }
  // 10 fixed rows at the top and the bottom, 300 scrolling; memory row 20 at
  // the top of the scrolling area.
  Cmd(*m, {0x33});
  Data(*m, {0, 10, 0x01, 0x2C, 0, 10});
  Cmd(*m, {0x37});
  Data(*m, {0, 20});
  ExpectGlass(m->Glass(), {{{0, 5}, kRed},
                           {{0, 10}, kBlue},
                           {{0, 11}, {255, 255, 255}},
                           {{0, 309}, kGreen},  // the area wraps: row 19 shows last
                           {{0, 315}, {255, 0, 255}}});
  // A start address in the fixed area leaves the picture as it is.
  Cmd(*m, {0x37});
  Data(*m, {0, 3});
  ExpectGlass(
      m->Glass(),
      {{{0, 5}, kRed}, {{0, 19}, kGreen}, {{0, 20}, kBlue}, {{0, 21}, {255, 255, 255}}, {{0, 315}, {255, 0, 255}}});
}

TEST(ST7789, ScanLineMovesWithTime) {
  auto m = sim::NewST7789(240, 320);
  auto scanLine = [&] {
    Cmd(*m, {0x45});
    Bytes out(2, 0xEE);
    m->Read(out);
    return int(out[0]) << 8 | out[1];
  };
  std::vector<int> lines;
  for (int i = 0; i < 20; ++i) {
    lines.push_back(scanLine());
    m->Advance(1ms);
  }
  // 60 frames of 344 lines a second: about 20.6 lines a millisecond, a frame
  // every 16.7 ms.
  EXPECT_EQ(lines[0], 0);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i], 344);
    const int step = (lines[i] - lines[i - 1] + 344) % 344;
    EXPECT_GE(step, 20) << i;
    EXPECT_LE(step, 21) << i;
  }
  EXPECT_LT(lines[17], lines[16]);  // a new frame began
  const int now = scanLine();
  m->Advance(std::chrono::nanoseconds(1'000'000'000 / 60));
  EXPECT_EQ(scanLine(), now);
}

TEST(ST7789, ReadsIdentification) {
  auto m = sim::NewST7789(240, 320);
  Cmd(*m, {0x04});
  Bytes id(4, 0xEE);
  m->Read(id);
  EXPECT_EQ(id, (Bytes{0x85, 0x85, 0x52, 0x00}));
  Cmd(*m, {0xDC});
  Bytes one(1);
  m->Read(one);
  EXPECT_EQ(one[0], 0x52);
  SleepOut(*m);
  Cmd(*m, {0x29, 0x0A});
  m->Read(one);
  EXPECT_EQ(one[0], 0x9C);  // booster on, awake, normal mode, display on
}

TEST(ST7789, ThreeWireWordsCarryTheDataBit) {
  auto m = sim::NewST7789(240, 320);
  m->Write9(std::vector<uint16_t>{0x011});
  m->Advance(5ms);
  const std::vector<uint16_t> words{0x021, 0x029, 0x03A, 0x155, 0x02C, 0x1F8, 0x100, 0x100, 0x11F};
  m->Write9(words);
  ExpectGlass(m->Glass(), {{{0, 0}, kRed}, {{1, 0}, kBlue}});
}

}  // namespace
