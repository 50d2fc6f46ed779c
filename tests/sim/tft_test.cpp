// The ST7735, ILI9341 and GC9A01 models against command streams written from
// their data sheets: each module's upright set-up and the window that reaches
// its glass, colour order and inversion, and what leaves the glass dark.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
using simtest::kRed;
using simtest::Pixels;
using simtest::Pixels565;
using simtest::RGB;
using simtest::SleepOut;
using simtest::Step;
using simtest::Steps;
using simtest::Window;

using Factory = sim::ControllerPtr (*)(int, int);

constexpr RGB kWhite{255, 255, 255}, kCyan{0, 255, 255};

// Frame pixel (x, y) in 18-bit colour: red x mod 64, green y mod 64, blue the
// rest of both, so that every pixel of a 240 x 320 frame differs.
std::array<uint8_t, 3> Code(int x, int y) {
  return {uint8_t((x & 63) << 2), uint8_t((y & 63) << 2), uint8_t((((x >> 6) << 3) | (y >> 6)) << 2)};
}

RGB Shown(std::array<uint8_t, 3> c) {
  RGB out;
  for (size_t i = 0; i < 3; ++i) out[i] = uint8_t(c[i] | c[i] >> 6);  // 6 bits replicated
  return out;
}

// Pixel centres inside the circle inscribed in a 240 x 240 glass.
bool InCircle(int x, int y) {
  const double dx = x + 0.5 - 120, dy = y + 0.5 - 120;
  return dx * dx + dy * dy <= 120.0 * 120;
}

struct Module {
  const char* name;
  Factory make;
  int w, h;
  std::vector<Step> setup;  // after sleep-out: the controller's own commands, MADCTL, inversion
  int first, top;           // window addresses the frame is written from
  int dx, dy;               // glass (x, y) shows frame (x + dx, y + dy)
  bool round;
};

// Each module set up as its vendors publish, a whole 18-bit frame written
// through a window of the glass's size: the glass shows the frame upright, in
// true colours, every pixel in its place. A window from the origin misses
// the glass where the module's glass is offset.
TEST(ColourModules, UprightFrameThroughTheWindow) {
  const std::vector<Step> st7735{
      {0xB1, {0x01, 0x2C, 0x2D}},
      {0xC0, {0xA2, 0x02, 0x84}},
      {0xC5, {0x0E}},
      {0xE0, {0x02, 0x1C, 0x07, 0x12, 0x37, 0x32, 0x29, 0x2D, 0x29, 0x25, 0x2B, 0x39, 0x00, 0x01, 0x03, 0x10}},
      {0x36, {0xC8}}};
  std::vector<Step> st7735ips = st7735;
  st7735ips.push_back({0x21, {}});
  std::vector<Step> st7735rgb = st7735;
  st7735rgb.back() = {0x36, {0xC0}};
  const std::vector<Step> ili9341{{0xCF, {0x00, 0xC1, 0x30}}, {0xC0, {0x23}}, {0xC1, {0x10}},
                                  {0xC5, {0x3E, 0x28}},       {0xC7, {0x86}}, {0xB1, {0x00, 0x18}},
                                  {0xB6, {0x08, 0x82, 0x27}}, {0x26, {0x01}}, {0x36, {0x48}}};
  const std::vector<Step> gc9a01{{0xEF, {}},
                                 {0xEB, {0x14}},
                                 {0xFE, {}},
                                 {0xEF, {}},
                                 {0x84, {0x40}},
                                 {0x8E, {0xFF}},
                                 {0xB6, {0x00, 0x20}},
                                 {0x90, {0x08, 0x08, 0x08, 0x08}},
                                 {0xC3, {0x13}},
                                 {0x62, {0x18, 0x0D, 0x71, 0xED, 0x70, 0x70, 0x18, 0x0F, 0x71, 0xEF, 0x70, 0x70}},
                                 {0x35, {}},
                                 {0x36, {0x08}},
                                 {0x21, {}}};
  const Module cases[] = {
      {"st7735 128x160", sim::NewST7735, 128, 160, st7735, 0, 0, 0, 0, false},
      {"st7735 128x128", sim::NewST7735, 128, 128, st7735, 2, 3, 0, 0, false},
      {"st7735 128x128 from the origin", sim::NewST7735, 128, 128, st7735, 0, 0, 2, 3, false},
      {"st7735 80x160", sim::NewST7735, 80, 160, st7735ips, 26, 1, 0, 0, false},
      {"st7735 80x160 from the origin", sim::NewST7735, 80, 160, st7735ips, 0, 0, 26, 1, false},
      {"st7735 black tab", sim::NewST7735Black, 128, 160, st7735rgb, 0, 0, 0, 0, false},
      {"st7735 green tab", sim::NewST7735Green, 128, 160, st7735, 2, 1, 0, 0, false},
      {"st7735 green tab from the origin", sim::NewST7735Green, 128, 160, st7735, 0, 0, 2, 1, false},
      {"ili9341 240x320", sim::NewILI9341, 240, 320, ili9341, 0, 0, 0, 0, false},
      {"gc9a01 240x240", sim::NewGC9A01, 240, 240, gc9a01, 0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make(c.w, c.h);
    SleepOut(*m);
    Steps(*m, c.setup);
    Steps(*m, {{0x3A, {0x66}}, {0x29, {}}});
    Window(*m, c.first, c.first + c.w - 1, c.top, c.top + c.h - 1);
    Cmd(*m, {0x2C});
    Bytes frame;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (uint8_t v : Code(x, y)) frame.push_back(v);
    Data(*m, frame);
    const auto g = m->Glass();
    ASSERT_EQ(g.Width, c.w);
    ASSERT_EQ(g.Height, c.h);
    Pixels want;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (x + c.dx < c.w && y + c.dy < c.h && (!c.round || InCircle(x, y)))
          want[{x, y}] = Shown(Code(x + c.dx, y + c.dy));
    ExpectGlass(g, want);
  }
}

// A red pixel written at the glass's first address: the colour it shows
// depends on MADCTL's BGR bit against the glass's sub-pixel order, and on
// inversion against the kind of glass (TN true without it, IPS with it).
TEST(ColourModules, ColourOrderAndInversion) {
  struct Case {
    const char* name;
    Factory make;
    int w, h, first, top;
    uint8_t madctl;
    bool invon;
    RGB shown;
  } cases[] = {
      {"st7735 BGR", sim::NewST7735, 128, 160, 0, 0, 0xC8, false, kRed},
      {"st7735 RGB", sim::NewST7735, 128, 160, 0, 0, 0xC0, false, kBlue},
      {"st7735 TN inverted", sim::NewST7735, 128, 160, 0, 0, 0xC8, true, kCyan},
      {"st7735 80x160 IPS without INVON", sim::NewST7735, 80, 160, 26, 1, 0xC8, false, kCyan},
      {"st7735 128x128 BGR", sim::NewST7735, 128, 128, 2, 3, 0xC8, false, kRed},
      {"st7735 black tab RGB", sim::NewST7735Black, 128, 160, 0, 0, 0xC0, false, kRed},
      {"st7735 black tab BGR", sim::NewST7735Black, 128, 160, 0, 0, 0xC8, false, kBlue},
      {"st7735 green tab BGR", sim::NewST7735Green, 128, 160, 2, 1, 0xC8, false, kRed},
      {"st7735 green tab RGB", sim::NewST7735Green, 128, 160, 2, 1, 0xC0, false, kBlue},
      {"ili9341 BGR", sim::NewILI9341, 240, 320, 0, 0, 0x48, false, kRed},
      {"ili9341 RGB", sim::NewILI9341, 240, 320, 0, 0, 0x40, false, kBlue},
      {"ili9341 TN inverted", sim::NewILI9341, 240, 320, 0, 0, 0x48, true, kCyan},
      {"gc9a01 BGR", sim::NewGC9A01, 240, 240, 0, 0, 0x08, true, kRed},
      {"gc9a01 RGB", sim::NewGC9A01, 240, 240, 0, 0, 0x00, true, kBlue},
      {"gc9a01 IPS without INVON", sim::NewGC9A01, 240, 240, 0, 0, 0x08, false, kCyan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make(c.w, c.h);
    SleepOut(*m);
    Steps(*m, {{0x36, {c.madctl}}, {0x3A, {0x55}}, {0x29, {}}});
    if (c.invon) Cmd(*m, {0x21});
    // The whole glass red, so that the round glass shows it too.
    Window(*m, c.first, c.first + c.w - 1, c.top, c.top + c.h - 1);
    Cmd(*m, {0x2C});
    Bytes frame;
    for (int i = 0; i < c.w * c.h; ++i) frame.push_back(0xF8), frame.push_back(0x00);
    Data(*m, frame);
    EXPECT_EQ(m->Glass().At(c.w / 2, c.h / 2), c.shown);
    EXPECT_EQ(m->Glass().At(c.w / 2, 0), c.shown);
  }
}

// Set up and lit white, then each state: only on, awake and with the
// backlight up does the glass show anything.
TEST(ColourModules, WhatLeavesTheGlassDark) {
  struct Model {
    Factory make;
    int w, h;
    uint8_t madctl;
    bool invon;
  } models[] = {{sim::NewST7735, 128, 160, 0xC8, false},
                {sim::NewILI9341, 240, 320, 0x48, false},
                {sim::NewGC9A01, 240, 240, 0x08, true}};
  struct State {
    const char* name;
    std::function<void(sim::Controller&)> apply;
    bool lit;
  } states[] = {
      {"on", [](sim::Controller&) {}, true},
      {"display off", [](sim::Controller& m) { Cmd(m, {0x28}); }, false},
      {"backlight off", [](sim::Controller& m) { m.SetBacklight(false); }, false},
      {"sleep in", [](sim::Controller& m) { Cmd(m, {0x10}); }, false},
      {"software reset", [](sim::Controller& m) { Cmd(m, {0x01}); }, false},
      {"reset line", [](sim::Controller& m) { m.SetReset(false), m.SetReset(true); }, false},
  };
  for (const auto& md : models) {
    for (const auto& s : states) {
      auto m = md.make(md.w, md.h);
      SCOPED_TRACE(m->Type() + " " + s.name);
      // Asleep at power-on: nothing shows before sleep-out.
      Cmd(*m, {0x29});
      ExpectGlass(m->Glass(), {});
      SleepOut(*m);
      Steps(*m, {{0x36, {md.madctl}}, {0x3A, {0x55}}});
      if (md.invon) Cmd(*m, {0x21});
      Window(*m, 0, md.w - 1, 0, md.h - 1);
      Cmd(*m, {0x2C});
      Data(*m, Bytes(size_t(md.w * md.h * 2), 0xFF));
      m->Advance(120ms);
      s.apply(*m);
      const auto g = m->Glass();
      Pixels want;
      if (s.lit)
        for (int y = 0; y < md.h; ++y)
          for (int x = 0; x < md.w; ++x)
            if (m->Type() != "gc9a01" || InCircle(x, y)) want[{x, y}] = kWhite;
      ExpectGlass(g, want);
    }
  }
}

// Pixel formats: 12 bits a pixel on the ST7735 and GC9A01, not on the ILI9341.
TEST(ColourModules, PixelFormatsTaken) {
  struct Case {
    Factory make;
    uint8_t colmod, read;
  } cases[] = {{sim::NewST7735, 0x53, 0x53},  {sim::NewST7735, 0x55, 0x55}, {sim::NewILI9341, 0x53, 0x66},
               {sim::NewILI9341, 0x55, 0x55}, {sim::NewGC9A01, 0x53, 0x53}, {sim::NewGC9A01, 0x66, 0x66}};
  for (const auto& c : cases) {
    auto m = c.make(240, 320);
    Steps(*m, {{0x3A, {c.colmod}}, {0x0C, {}}});
    Bytes out(1);
    m->Read(out);
    EXPECT_EQ(out[0], c.read) << m->Type() << " COLMOD " << std::hex << int(c.colmod);
  }
}

}  // namespace
