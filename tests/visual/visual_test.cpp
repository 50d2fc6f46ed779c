#include "visual/visual.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/analysis.h"
#include "display/registry.h"
#include "display/virtual/virtual.h"
#include "image/image.h"
#include "pixel/color.h"
#include "pixel/vertical.h"
#include "visual/canvas.h"
#include "visual/kinds.h"
#include "visual/surface.h"
#include "visual/typeface.h"

namespace visual {
namespace {

TEST(VisualTest, ConfigErrors) {
  install("oled", std::make_shared<Canvas>(32, 16, true));
  const std::string data = std::getenv("SONDRIL_TESTDATA") ? std::getenv("SONDRIL_TESTDATA") : ".";
  // A FIFO with no writer: opening it to read would wait for one for ever.
  char dir[] = "/tmp/sondril-visual-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Cleanup {
    std::string dir, fifo;
    ~Cleanup() {
      ::unlink(fifo.c_str());
      ::rmdir(dir.c_str());
    }
  } cleanup{dir, fifo};
  struct Case {
    const char* type;
    Settings settings;
    std::string want;
  };
  const Case cases[] = {
      {"waveform", {{"display", "oled"}}, "visual type \"waveform\" is not available"},
      {"text", {{"display", "oled"}, {"colour", "#ffffff"}}, "unknown config key \"colour\""},
      {"progress", {{"display", "oled"}, {"text", "x"}}, "unknown config key \"text\""},
      {"text", {}, "missing config key \"display\""},
      {"text", {{"display", "nope"}}, "display \"nope\" is not available"},
      {"text", {{"display", "oled"}, {"text", "{foo}"}}, "invalid text \"{foo}\": unknown field \"foo\""},
      {"text", {{"display", "oled"}, {"color", "red"}}, "invalid color \"red\": want #rrggbb"},
      {"volume", {{"display", "oled"}, {"background", "#12345g"}}, "invalid background \"#12345g\": want #rrggbb"},
      {"text", {{"display", "oled"}, {"align", "middle"}}, "invalid align \"middle\": want left, center or right"},
      {"text", {{"display", "oled"}, {"scroll", "yes"}}, "invalid scroll \"yes\": want auto or none"},
      {"clock", {{"display", "oled"}, {"size", "0"}}, "invalid size \"0\": want a pixel height from 1 to 1000"},
      {"clock", {{"display", "oled"}, {"size", "12px"}}, "invalid size \"12px\": want a pixel height from 1 to 1000"},
      {"clock", {{"display", "oled"}, {"format", "%H:%Q"}}, "invalid format \"%H:%Q\": unknown conversion \"%Q\""},
      {"text", {{"display", "oled"}, {"font", "No Such Family"}}, "font \"No Such Family\" not found"},
      {"text", {{"display", "oled"}, {"font", ""}}, "font \"\" not found"},
      {"text",
       {{"display", "oled"}, {"font", "/nonexistent/x.ttf"}},
       "font \"/nonexistent/x.ttf\" not found: open /nonexistent/x.ttf: no such file or directory"},
      {"text",
       {{"display", "oled"}, {"font", data + "/text.png"}},
       "font \"" + data + "/text.png\" is not a font file FreeType can read"},
      {"image", {{"display", "oled"}}, "missing config key \"path\""},
      {"image", {{"display", "oled"}, {"source", "album"}}, "invalid source \"album\": want cover or file"},
      {"image", {{"display", "oled"}, {"source", "file"}}, "missing config key \"path\""},
      {"image",
       {{"display", "oled"}, {"source", "cover"}, {"path", "/nonexistent/x.png"}},
       "invalid path \"/nonexistent/x.png\": open /nonexistent/x.png: no such file or directory"},
      {"spectrum", {{"display", "oled"}, {"bars", "33"}}, "invalid bars \"33\": want a number of bars from 1 to 32"},
      {"spectrum", {{"display", "oled"}, {"bars", "0"}}, "invalid bars \"0\": want a number of bars from 1 to 32"},
      {"spectrum", {{"display", "oled"}, {"low", "x"}}, "invalid low \"x\": want a frequency in Hz from 1 to 100000"},
      {"spectrum", {{"display", "oled"}, {"high", "0"}}, "invalid high \"0\": want a frequency in Hz from 1 to 100000"},
      {"spectrum",
       {{"display", "oled"}, {"low", "500"}, {"high", "400"}},
       "invalid high \"400\": want a frequency above low (500 Hz)"},
      {"spectrum",
       {{"display", "oled"}, {"falloff", "0.5"}},
       "invalid falloff \"0.5\": want a duration from 1ms to 60s, such as 500ms or 0.5s"},
      {"spectrum",
       {{"display", "oled"}, {"falloff", "0ms"}},
       "invalid falloff \"0ms\": want a duration from 1ms to 60s, such as 500ms or 0.5s"},
      {"spectrum", {{"display", "oled"}, {"peaks", "yes"}}, "invalid peaks \"yes\": want true or false"},
      {"spectrum", {{"display", "oled"}, {"fps", "0"}}, "invalid fps \"0\": want frames a second from 1 to 100"},
      {"vu", {{"display", "oled"}, {"fps", "30.5"}}, "invalid fps \"30.5\": want frames a second from 1 to 100"},
      {"vu", {{"display", "oled"}, {"color", "#ffffff"}}, "unknown config key \"color\""},
      {"vu", {{"display", "oled"}, {"channels", "left"}}, "invalid channels \"left\": want stereo or mono"},
      {"vu", {{"display", "oled"}, {"style", "dial"}}, "invalid style \"dial\": want bar or needle"},
      {"vu",
       {{"display", "oled"}, {"style", "needle"}},
       "invalid style \"needle\": a needle needs a display at least 64 pixels high, not 16"},
      {"image",
       {{"display", "oled"}, {"path", "/nonexistent.png"}},
       "invalid path \"/nonexistent.png\": open /nonexistent.png: no such file or directory"},
      {"image",
       {{"display", "oled"}, {"path", data + "/make_image_fixtures.cpp"}},
       "invalid path \"" + data + "/make_image_fixtures.cpp\": image: unknown format"},
      {"image", {{"display", "oled"}, {"path", fifo}}, "invalid path \"" + fifo + "\": not a regular file"},
      {"image", {{"display", "oled"}, {"path", "/tmp"}}, "invalid path \"/tmp\": not a regular file"},
      {"text", {{"display", "oled"}, {"font", fifo}}, "font \"" + fifo + "\" is not a regular file"},
      {"clock", {{"display", "oled"}, {"font", "/tmp/"}}, "font \"/tmp/\" is not a regular file"},
  };
  for (const Case& c : cases) {
    auto v = make(c.type, c.settings);
    ASSERT_FALSE(v) << c.want;
    EXPECT_EQ(v.error().Message(), c.want);
  }
  // A missing display keeps its type for the caller.
  auto v = make("text", {{"display", "nope"}});
  ASSERT_FALSE(v);
  EXPECT_NE(base::As<display::NotFound>(v.error()), nullptr);
}

TEST(VisualTest, EveryTypeWithItsKeys) {
  install("oled", std::make_shared<Canvas>(32, 16, true));
  const std::string data = std::getenv("SONDRIL_TESTDATA") ? std::getenv("SONDRIL_TESTDATA") : ".";
  const std::pair<const char*, Settings> cases[] = {
      {"text",
       {{"display", "oled"},
        {"text", "{title}"},
        {"scroll", "none"},
        {"align", "right"},
        {"font", "DejaVu Serif"},
        {"size", "10"},
        {"color", "#FFcc00"},
        {"background", "#000000"}}},
      {"text", {{"display", "oled"}, {"font", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"}}},
      {"text", {{"display", "oled"}, {"font", "monospace"}}},
      {"clock", {{"display", "oled"}, {"format", "%H:%M:%S"}, {"align", "center"}}},
      {"progress", {{"display", "oled"}, {"color", "#00ff00"}}},
      {"volume", {{"display", "oled"}}},
      {"image", {{"display", "oled"}, {"path", data + "/rgba8.png"}}},
      {"spectrum",
       {{"display", "oled"},
        {"bars", "8"},
        {"low", "40.5"},
        {"high", "16000"},
        {"falloff", "250ms"},
        {"peaks", "true"},
        {"fps", "60"},
        {"color", "#00ff00"},
        {"background", "#000000"}}},
      {"spectrum", {{"display", "oled"}, {"falloff", "1.5s"}}},
      {"vu", {{"display", "oled"}, {"channels", "mono"}, {"style", "bar"}, {"fps", "25"}}},
  };
  for (const auto& [type, settings] : cases) {
    auto v = make(type, settings);
    ASSERT_TRUE(v) << type << ": " << v.error().Message();
    EXPECT_EQ((*v)->Name(), "v");
    EXPECT_EQ((*v)->Target().String(), "canvas");
  }
}

TEST(VisualTest, Bound) {
  config::Structure cfg;
  EXPECT_FALSE(Bound(cfg));
  cfg.Visual.push_back({"a", "text", std::nullopt});
  cfg.Visual.push_back({"b", "text", Settings{{"text", "{title}"}}});
  EXPECT_FALSE(Bound(cfg));
  cfg.Visual.push_back({"c", "clock", Settings{{"display", "somewhere"}}});
  EXPECT_TRUE(Bound(cfg));
}

TEST(VisualTest, ProgressBarAtHalf) {
  auto d = install("bar", std::make_shared<Canvas>(10, 2, true));
  auto v = must("progress", {{"display", "bar"}});
  At at;
  at.state = song("x");
  at.state.elapsed = milliseconds(50'000);
  v->Show();
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "#####.....");
  EXPECT_EQ(d->Row(1), "#####.....");
  EXPECT_EQ(d->foreign, 0);
  // Nothing new to show: nothing drawn.
  d->sets = 0;
  EXPECT_FALSE(v->Render(at.ctx()));
  EXPECT_EQ(d->sets, 0);
  // One more pixel: only that column is set.
  at.now += seconds(10);
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "######....");
  EXPECT_EQ(d->sets, 2);
  // Stopped: empty.
  at.state.state = player::PlayState::Stop;
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "..........");
  // Shown again: everything is drawn.
  v->Show();
  d->sets = 0;
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->sets, 20);
}

TEST(VisualTest, ProgressNextChange) {
  install("bar", std::make_shared<Canvas>(10, 2, true));
  auto v = must("progress", {{"display", "bar"}});
  At at;
  at.state = song("x");
  at.state.elapsed = milliseconds(12'300);  // 1 of 10 columns; 2 from 20 s on
  EXPECT_EQ(v->NextChange(at.ctx()), at.now + milliseconds(7'700));
  // Whole seconds only: a column every 0.5 s still moves once a second.
  at.state.duration = milliseconds(5'000);
  at.state.elapsed = milliseconds(1'200);
  EXPECT_EQ(v->NextChange(at.ctx()), at.now + milliseconds(800));
  // The end, an unknown duration, a pause: nothing changes by itself.
  at.state.elapsed = milliseconds(5'000);
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
  at.state.elapsed = milliseconds(1'000);
  at.state.duration.reset();
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
  at.state.duration = milliseconds(5'000);
  at.state.state = player::PlayState::Pause;
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
}

TEST(VisualTest, VolumeBar) {
  auto d = install("vol", std::make_shared<Canvas>(10, 1, true));
  auto v = must("volume", {{"display", "vol"}, {"color", "#202020"}});
  At at;
  at.state.volume = 30;
  v->Show();
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "###.......");
  at.state.volume = -1;
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "..........");
  at.state.volume = 100;
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->Row(0), "##########");
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
}

TEST(VisualTest, BarColoursOnAColourDisplay) {
  auto d = install("tft", std::make_shared<Canvas>(4, 1, false));
  auto v = must("volume", {{"display", "tft"}, {"color", "#ff8000"}, {"background", "#000040"}});
  At at;
  at.state.volume = 50;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->img.PixelAt(0, 0), (image::RGBAColor{255, 128, 0, 255}));
  EXPECT_EQ(d->img.PixelAt(1, 0), (image::RGBAColor{255, 128, 0, 255}));
  EXPECT_EQ(d->img.PixelAt(2, 0), (image::RGBAColor{0, 0, 64, 255}));
}

TEST(VisualTest, BarThroughAWindow) {
  // The window's pixels land on the panel at the window's place, and only there.
  auto panel = install("panel", std::make_shared<Canvas>(12, 4, true));
  install("win", std::make_shared<virtual_::Split>(panel, image::Rect(2, 1, 12, 3)));
  auto v = must("volume", {{"display", "win"}});
  At at;
  at.state.volume = 50;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(panel->Row(0), "............");
  EXPECT_EQ(panel->Row(1), "..#####.....");
  EXPECT_EQ(panel->Row(2), "..#####.....");
  EXPECT_EQ(panel->Row(3), "............");
  EXPECT_EQ(panel->sets, 20);
}

TEST(VisualTest, WindowWithoutPixels) {
  // A window written back to front shows nothing and costs nothing.
  auto panel = install("panel", std::make_shared<Canvas>(12, 4, true));
  install("win", std::make_shared<virtual_::Split>(panel, image::Rectangle{{5, 3}, {1, 1}}));
  At at;
  at.state = song("Hello");
  for (const char* type : {"text", "volume", "progress", "clock"}) {
    auto v = must(type, {{"display", "win"}});
    v->Show();
    EXPECT_FALSE(v->Render(at.ctx())) << type;
  }
  EXPECT_EQ(panel->sets, 0);
}

TEST(VisualTest, PicturePathOfAColourDisplay) {
  // A display that draws pictures gets the frame as one picture, through the window too.
  auto panel = install("tft", std::make_shared<Picturing>(8, 4, false));
  install("win", std::make_shared<virtual_::Split>(panel, image::Rect(4, 0, 8, 4)));
  auto v = must("volume", {{"display", "win"}, {"color", "#0000ff"}});
  At at;
  at.state.volume = 50;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(panel->pictures, 1);
  EXPECT_EQ(panel->sets, 0);
  EXPECT_EQ(panel->img.PixelAt(4, 3), (image::RGBAColor{0, 0, 255, 255}));
  EXPECT_EQ(panel->img.PixelAt(5, 0), (image::RGBAColor{0, 0, 255, 255}));
  EXPECT_EQ(panel->img.PixelAt(6, 0), (image::RGBAColor{0, 0, 0, 255}));
  EXPECT_EQ(panel->img.PixelAt(3, 0), (image::RGBAColor{}));
  EXPECT_FALSE(v->Render(at.ctx()));
  EXPECT_EQ(panel->pictures, 1);
}

TEST(VisualTest, PictureOfWhatChanged) {
  auto panel = std::make_shared<Picturing>(4, 6, false);
  virtual_::Split win(panel, image::Rect(0, 1, 4, 6));
  Surface s(win, RGB{255, 255, 255}, RGB{});
  std::vector<uint8_t> cov(4 * 5, 0);
  ASSERT_TRUE(s.Put(cov, {0, 0}));
  EXPECT_EQ(panel->placed, image::Rect(0, 1, 4, 6));
  cov[2 * 4 + 1] = 255;  // row 2, column 1
  cov[3 * 4 + 3] = 128;  // row 3, column 3
  ASSERT_TRUE(s.Put(cov, {0, 0}));
  EXPECT_EQ(panel->pictures, 2);
  EXPECT_EQ(panel->placed, image::Rect(1, 3, 4, 5));
  EXPECT_EQ(panel->img.PixelAt(1, 3), (image::RGBAColor{255, 255, 255, 255}));
  EXPECT_EQ(panel->img.PixelAt(3, 4), (image::RGBAColor{128, 128, 128, 255}));
  EXPECT_EQ(panel->img.PixelAt(0, 4), (image::RGBAColor{0, 0, 0, 255}));
  EXPECT_FALSE(s.Put(cov, {0, 0}));
  EXPECT_EQ(panel->pictures, 2);
  s.Invalidate();
  ASSERT_TRUE(s.Put(cov, {0, 0}));
  EXPECT_EQ(panel->placed, image::Rect(0, 1, 4, 6));
}

TEST(VisualTest, PictureOfWhatAWindowShows) {
  // A window reaching past the panel's right edge: only its visible part is drawn.
  auto panel = install("tft", std::make_shared<Picturing>(8, 4, false));
  install("win", std::make_shared<virtual_::Split>(panel, image::Rect(4, 1, 12, 3)));
  auto v = must("volume", {{"display", "win"}, {"color", "#00ff00"}});
  At at;
  at.state.volume = 25;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(panel->placed, image::Rect(4, 1, 8, 3));
  EXPECT_EQ(panel->img.PixelAt(5, 2), (image::RGBAColor{0, 255, 0, 255}));
  EXPECT_EQ(panel->img.PixelAt(6, 2), (image::RGBAColor{0, 0, 0, 255}));
  at.state.volume = 75;
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(panel->placed, image::Rect(6, 1, 8, 3));
  EXPECT_EQ(panel->img.PixelAt(7, 1), (image::RGBAColor{0, 255, 0, 255}));
}

// The lit pixels of a display as a string of its rows.
TEST(VisualTest, WhichDisplaysAreMonochrome) {
  // The SSD1306 reports the 1-bit vertical model, the SH1106 and the console
  // pixel::Monochrome; a window reports its parent's.
  auto bits = std::make_shared<Canvas>(8, 8, true, true);
  EXPECT_TRUE(Monochrome(*bits));
  EXPECT_TRUE(Monochrome(Canvas(8, 8, true)));
  EXPECT_FALSE(Monochrome(Canvas(8, 8, false)));
  EXPECT_TRUE(Monochrome(virtual_::Split(bits, image::Rect(0, 0, 4, 4))));
}

class MonochromeTest : public testing::TestWithParam<bool> {};

TEST_P(MonochromeTest, Text) {
  auto d = install("oled", std::make_shared<Canvas>(64, 16, true, GetParam()));
  auto v = must("text", {{"display", "oled"}, {"text", "{title}"}});
  At at;
  at.state = song("Hello");
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  const std::string hello = pixels(*d);
  EXPECT_NE(hello.find('#'), std::string::npos);
  // Two levels only: 1-bit glyphs, no grey fringe.
  EXPECT_EQ(d->Levels(), (std::set<uint8_t>{0, 255}));
  EXPECT_EQ(d->foreign, 0);
  // Left aligned: the first columns carry ink, the last do not.
  bool left = false, right = false;
  for (int y = 0; y < 16; ++y) left = left || d->Lit(1, y) || d->Lit(2, y);
  for (int y = 0; y < 16; ++y) right = right || d->Lit(63, y);
  EXPECT_TRUE(left);
  EXPECT_FALSE(right);

  EXPECT_FALSE(v->Render(at.ctx()));
  at.state.song.title = "World";
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_NE(pixels(*d), hello);
  at.state.song.title = "Hello";
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(pixels(*d), hello);
  // Not playing: the title is gone.
  at.state = player::State{};
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(pixels(*d).find('#'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, MonochromeTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bit" : "Monochrome"; });

TEST(VisualTest, SameDrawings) {
  // Texts that must draw the same pixels for the same song.
  struct Case {
    const char* why;
    Settings a, b;
    const char* title;
  };
  const Case cases[] = {
      {"control characters take no room", {{"text", "{title}"}}, {{"text", "ab"}}, "a\tb\n"},
      {"C1 controls (CSI, NEL) take no room",
       {{"text", "{title}"}},
       {{"text", "ab"}},
       "a\xC2\x9B\xC2\x85"
       "b"},
      {"invalid bytes show as U+FFFD, the valid part as it is",
       {{"text", "{title}"}},
       {{"text",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"}},
       "a\xFF"
       "b\xE2\x82"},  // a stray byte, a sequence cut short
      {"the title by default", {}, {{"text", "Song"}}, "Song"},
  };
  for (Case c : cases) {
    auto a = install("a", std::make_shared<Canvas>(64, 16, true));
    auto b = install("b", std::make_shared<Canvas>(64, 16, true));
    c.a["display"] = "a";
    c.b["display"] = "b";
    auto va = must("text", c.a), vb = must("text", c.b);
    At at;
    at.state = song(c.title);
    va->Show();
    vb->Show();
    ASSERT_TRUE(va->Render(at.ctx())) << c.why;
    ASSERT_TRUE(vb->Render(at.ctx())) << c.why;
    EXPECT_EQ(pixels(*a), pixels(*b)) << c.why;
  }
}

TEST(VisualTest, TextDrawnOverTheLastIsDrawnAsAfresh) {
  // A line drawn over whatever the line showed before is the same as one
  // drawn on a clear display: no ink of an earlier text is left behind.
  struct Step {
    const char* title;
    int after;  // ms after the previous step
  };
  const Step steps[] = {
      {"Wide enough to scroll off the panel", 0},
      {"Wide enough to scroll off the panel", 2'000},  // the marquee moved
      {"ab", 10},
      {"", 10},
      {"WWWWWW", 10},
      {"gjpqy ÄÖ", 10},
      {"Wide enough to scroll off the panel", 10},
      {"Wide enough to scroll off the panel", 1'700},
      {"i", 10},
  };
  for (bool mono : {true, false}) {
    for (const char* align : {"left", "center", "right"}) {
      SCOPED_TRACE(std::string(mono ? "monochrome " : "colour ") + align);
      const Settings settings{{"display", "line"}, {"text", "{title}"}, {"align", align}};
      auto d = install("line", std::make_shared<Canvas>(40, 14, mono));
      auto v = must("text", settings);
      v->Show();
      At at;
      Clock::time_point started = at.now;
      const char* last = nullptr;
      for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        at.now += milliseconds(step.after);
        if (last == nullptr || std::string(last) != step.title) started = at.now;
        last = step.title;
        at.state = song(step.title);
        at.state.state = player::PlayState::Pause;
        (void)v->Render(at.ctx());
        // The same text on a clear display, from its own start.
        auto fresh = install("line", std::make_shared<Canvas>(40, 14, mono));
        auto w = must("text", settings);
        w->Show();
        At then = at;
        then.now = started;
        (void)w->Render(then.ctx());
        (void)w->Render(at.ctx());
        EXPECT_EQ(d->img.Pix, fresh->img.Pix);
      }
    }
  }
}

TEST(VisualTest, TextIsItsGlyphsWithTheFullerCoverageWhereTheyOverlap) {
  // A j reaching under the f, a combining accent over the e, an A and a V.
  const std::string text = "fj e\xCC\x81 AV";
  const int w = 80, h = 14;
  auto d = install("tft", std::make_shared<Canvas>(w, h, false));
  auto v = must("text", {{"display", "tft"}, {"text", text}});
  At at;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));

  // The same glyphs put together pixel by pixel.
  auto face = Typeface::Open(Typeface::kDefaultFamily, 0, h, false);
  ASSERT_TRUE(face) << face.error().Message();
  Typeface& f = **face;
  std::vector<uint8_t> want(size_t(w * h), 0);
  int overlaps = 0;
  const int baseline = (h - (f.Ascent() + f.Descent())) / 2 + f.Ascent();
  ShapedLine line;
  f.Shape(text, line);
  for (const ShapedLine::Placed& p : line.glyphs) {
    const GlyphImage& g = *p.glyph;
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const int X = p.x + g.left + x, Y = baseline - p.y - g.top + y;
        if (X < 0 || X >= w || Y < 0 || Y >= h) continue;
        uint8_t& c = want[size_t(Y * w + X)];
        const uint8_t ink = g.pixels[size_t(y * g.width + x)];
        if (c != 0) ++overlaps;  // an earlier glyph's ink in this one's box
        c = std::max(c, ink);
      }
    }
  }
  const int pen = line.width;
  ASSERT_LT(pen, w);  // no marquee
  EXPECT_GT(overlaps, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) EXPECT_EQ(d->img.PixelAt(x, y).R, want[size_t(y * w + x)]) << x << "," << y;
  }
}

TEST(VisualTest, TextOnColourIsAntialiased) {
  auto d = install("tft", std::make_shared<Canvas>(64, 16, false));
  auto v = must("text", {{"display", "tft"}, {"text", "Sondril"}});
  At at;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_GT(d->Levels().size(), 2u);
}

TEST(VisualTest, TextAlignment) {
  std::vector<int> firstInk;
  for (const char* align : {"left", "center", "right"}) {
    auto d = install("oled", std::make_shared<Canvas>(64, 16, true));
    auto v = must("text", {{"display", "oled"}, {"text", "ab"}, {"align", align}});
    At at;
    v->Show();
    ASSERT_TRUE(v->Render(at.ctx()));
    int first = 64, last = -1;
    for (int x = 0; x < 64; ++x) {
      for (int y = 0; y < 16; ++y) {
        if (d->Lit(x, y)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    firstInk.push_back(first);
    if (std::string(align) == "right") {
      EXPECT_GE(last, 60);
    }
  }
  EXPECT_LT(firstInk[0], 3);
  EXPECT_GT(firstInk[1], 15);
  EXPECT_LT(firstInk[1], 35);
  EXPECT_GT(firstInk[2], 40);
}

TEST(VisualTest, MarqueeScrollsLongText) {
  auto d = install("oled", std::make_shared<Canvas>(32, 16, true));
  auto v = must("text", {{"display", "oled"}, {"text", "{title}"}});
  At at;
  at.state = song("A title far wider than the panel");
  at.state.state = player::PlayState::Pause;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  const std::string start = pixels(*d);
  // Paused on the start first, then one step after the pause.
  EXPECT_EQ(v->NextChange(at.ctx()), at.now + detail::kMarqueePause);
  at.now += detail::kMarqueePause - milliseconds(1);
  EXPECT_FALSE(v->Render(at.ctx()));
  at.now += milliseconds(1);
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_NE(pixels(*d), start);
  EXPECT_EQ(v->NextChange(at.ctx()), at.now + detail::kMarqueeStep);

  // The elapsed time ticking in the text keeps the marquee going; a new
  // title of the same width starts it over.
  // (Paused, with the position set by hand, so that only the marquee moves by itself.)
  auto both = must("text", {{"display", "oled"}, {"text", "{title} {elapsed}"}});
  at.state.elapsed = milliseconds(0);
  both->Show();
  ASSERT_TRUE(both->Render(at.ctx()));
  at.now += detail::kMarqueePause + seconds(1);
  at.state.elapsed = seconds(7);
  ASSERT_TRUE(both->Render(at.ctx()));
  EXPECT_EQ(both->NextChange(at.ctx()), at.now + detail::kMarqueeStep);
  at.state.song.title = "A panel far wider than the title";  // the same letters: the same width
  ASSERT_TRUE(both->Render(at.ctx()));
  EXPECT_EQ(both->NextChange(at.ctx()), at.now + detail::kMarqueePause);

  // scroll = none: cut off, nothing moves.
  auto still = must("text", {{"display", "oled"}, {"text", "{title}"}, {"scroll", "none"}});
  still->Show();
  ASSERT_TRUE(still->Render(at.ctx()));
  EXPECT_EQ(still->NextChange(at.ctx()), Clock::time_point::max());
}

TEST(VisualTest, TextNextChange) {
  install("oled", std::make_shared<Canvas>(64, 16, true));
  auto v = must("text", {{"display", "oled"}, {"text", "{elapsed}"}});
  auto plain = must("text", {{"display", "oled"}, {"text", "{title}"}});
  At at;
  at.state = song("x");
  at.state.elapsed = milliseconds(1'300);
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(v->NextChange(at.ctx()), at.now + milliseconds(700));
  plain->Show();
  ASSERT_TRUE(plain->Render(at.ctx()));
  EXPECT_EQ(plain->NextChange(at.ctx()), Clock::time_point::max());
  at.state.state = player::PlayState::Pause;
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
}

TEST(VisualTest, ClockNextChange) {
  install("oled", std::make_shared<Canvas>(64, 16, true));
  auto minutes = must("clock", {{"display", "oled"}});
  auto secs = must("clock", {{"display", "oled"}, {"format", "%H:%M:%S"}});
  At at;
  at.wall = std::chrono::system_clock::time_point(seconds(1'699'999'980 + 30) + milliseconds(250));
  EXPECT_EQ(minutes->NextChange(at.ctx()), at.now + milliseconds(29'750));
  EXPECT_EQ(secs->NextChange(at.ctx()), at.now + milliseconds(750));
  at.wall += milliseconds(750);  // on the second itself: a whole unit on
  EXPECT_EQ(secs->NextChange(at.ctx()), at.now + seconds(1));
}

TEST(VisualTest, ClockDrawsTheLocalTime) {
  auto d = install("oled", std::make_shared<Canvas>(64, 16, true));
  auto v = must("clock", {{"display", "oled"}, {"format", "%H:%M:%S"}});
  At at;
  at.wall = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  const std::string first = pixels(*d);
  EXPECT_FALSE(v->Render(at.ctx()));
  at.wall += seconds(1);
  ASSERT_TRUE(v->Render(at.ctx()));
  EXPECT_NE(pixels(*d), first);
}

TEST(VisualTest, FallbackFontForMissingCharacters) {
  // U+2336 is not in DejaVu Sans but in DejaVu Sans Mono; U+E000 (private
  // use) is in neither and shows the missing-glyph box.
  auto face = Typeface::Open("DejaVu Sans", 16, 0, true);
  ASSERT_TRUE(face) << face.error().Message();
  const auto bitmap = [&](const char* c) {
    ShapedLine line;
    (*face)->Shape(c, line);
    EXPECT_EQ(line.glyphs.size(), 1u) << c;
    if (line.glyphs.empty()) return std::vector<uint8_t>{};
    const GlyphImage& g = *line.glyphs[0].glyph;
    return std::vector<uint8_t>(g.pixels.get(), g.pixels.get() + g.width * g.height);
  };
  const std::vector<uint8_t> missing = bitmap("\uE000"), beam = bitmap("\u2336");
  EXPECT_FALSE(beam.empty());
  EXPECT_NE(beam, missing);
}

TEST(VisualTest, DefaultSizeFitsTheHeight) {
  for (int h : {8, 16, 40, 64}) {
    auto face = Typeface::Open("DejaVu Sans", 0, h, false);
    ASSERT_TRUE(face);
    EXPECT_LE((*face)->Ascent() + (*face)->Descent(), h + 1) << h;
    EXPECT_GE((*face)->Ascent() + (*face)->Descent(), h - 2) << h;
  }
}

TEST(VisualTest, ImageFittedKeepingItsAspect) {
  // A 4 x 2 white picture in an 8 x 8 display: 8 x 4, centred.
  image::RGBA src(image::Rect(0, 0, 4, 2));
  for (auto& b : src.Pix) b = 255;
  const image::RGBA out = detail::Fit(src, {8, 8});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t want = y >= 2 && y < 6 ? 255 : 0;
      EXPECT_EQ(out.PixelAt(x, y), (image::RGBAColor{want, want, want, 255})) << x << "," << y;
    }
  }
  // Shrunk: a 2-pixel picture, half black and half white, into one pixel.
  image::RGBA pair(image::Rect(0, 0, 2, 1));
  pair.SetPixel(1, 0, {200, 100, 50, 255});
  EXPECT_EQ(detail::Fit(pair, {1, 1}).PixelAt(0, 0), (image::RGBAColor{100, 50, 25, 255}));
  // Not a whole factor: white, black, white into two pixels, each covering
  // one white pixel and half the black one: two thirds white.
  image::RGBA three(image::Rect(0, 0, 3, 1));
  for (int x : {0, 2}) three.SetPixel(x, 0, {255, 255, 255, 255});
  three.SetPixel(1, 0, {0, 0, 0, 255});
  const image::RGBA two = detail::Fit(three, {2, 2});
  EXPECT_EQ(two.PixelAt(0, 0), (image::RGBAColor{170, 170, 170, 255}));
  EXPECT_EQ(two.PixelAt(1, 0), (image::RGBAColor{170, 170, 170, 255}));
  // A large picture shrunk keeps its mean: a 1000 x 1000 of fine stripes
  // (one lit column in four) into 7 x 7 reads a quarter everywhere.
  image::RGBA stripes(image::Rect(0, 0, 1000, 1000));
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; x += 4) stripes.SetPixel(x, y, {255, 255, 255, 255});
  }
  const image::RGBA small = detail::Fit(stripes, {7, 7});
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_NEAR(small.PixelAt(x, y).R, 64, 2) << x << "," << y;
  }
}

TEST(VisualTest, ImageDrawnOnceWhenShown) {
  const std::string data = std::getenv("SONDRIL_TESTDATA") ? std::getenv("SONDRIL_TESTDATA") : ".";
  auto d = install("oled", std::make_shared<Canvas>(32, 16, true));
  auto v = must("image", {{"display", "oled"}, {"path", data + "/rgba8.png"}});
  At at;
  v->Show();
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(d->sets, 32 * 16);
  EXPECT_FALSE(v->Render(at.ctx()));
  EXPECT_EQ(d->sets, 32 * 16);
  EXPECT_EQ(v->NextChange(at.ctx()), Clock::time_point::max());
}

// The cover is drawn as the front end hands it over; without one, the
// picture at `path`, else black.
TEST(VisualTest, CoverShownAsHandedOver) {
  const std::string data = std::getenv("SONDRIL_TESTDATA") ? std::getenv("SONDRIL_TESTDATA") : ".";
  auto d = install("oled", std::make_shared<Canvas>(8, 4, true));
  auto plain = must("image", {{"display", "oled"}, {"path", data + "/rgba8.png"}});
  EXPECT_EQ(plain->Cover(), nullptr);
  auto lit = [&] {
    int n = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) n += d->Lit(x, y);
    }
    return n;
  };
  auto v = must("image", {{"display", "oled"}, {"source", "cover"}});
  visual::CoverTarget* c = v->Cover();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Size(), (image::Point{8, 4}));
  EXPECT_TRUE(c->Mono());
  At at;
  v->Show();
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(lit(), 0);
  auto white = std::make_shared<image::RGBA>(image::Rect(0, 0, 8, 4));
  std::fill(white->Pix.begin(), white->Pix.end(), uint8_t(255));
  c->Take(white);
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(lit(), 32);
  EXPECT_FALSE(v->Render(at.ctx()));
  c->Take(nullptr);
  EXPECT_TRUE(v->Render(at.ctx()));
  EXPECT_EQ(lit(), 0);
  // With a picture for songs without a cover.
  auto withPath = must("image", {{"display", "oled"}, {"source", "cover"}, {"path", data + "/rgba8.png"}});
  withPath->Show();
  EXPECT_TRUE(withPath->Render(at.ctx()));
  const int fallback = lit();
  EXPECT_GT(fallback, 0);
  withPath->Cover()->Take(white);
  EXPECT_TRUE(withPath->Render(at.ctx()));
  EXPECT_EQ(lit(), 32);
  withPath->Cover()->Take(nullptr);
  EXPECT_TRUE(withPath->Render(at.ctx()));
  EXPECT_EQ(lit(), fallback);
}

// Interleaved 16-bit stereo frames of a sine at `hz`, amplitude `amp`.
std::vector<std::byte> tone(double hz, double amp, size_t frames) {
  std::vector<std::byte> out(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = int16_t(std::lround(amp * 32767 * std::sin(2 * 3.141592653589793 * hz * double(i) / 44100)));
    std::memcpy(&out[i * 4], &v, 2);
    std::memcpy(&out[i * 4 + 2], &v, 2);
  }
  return out;
}

TEST(VisualTest, SpectrumShowsATone) {
  auto panel = install("oled", std::make_shared<Canvas>(32, 16, true));
  auto v = must("spectrum", {{"display", "oled"}, {"bars", "8"}, {"low", "100"}, {"high", "10000"}});
  ASSERT_NE(v, nullptr);
  At at;
  audio::Analyser sound;
  auto ctx = at.ctx();
  // No sound: empty bars, and no frames to come.
  v->Show();
  EXPECT_TRUE(v->Render(ctx));
  for (int y = 0; y < 16; ++y) EXPECT_EQ(panel->Row(y), std::string(32, '.'));
  ctx.audio = &sound;
  EXPECT_EQ(v->NextChange(ctx), Clock::time_point::max());
  // 1 kHz at full scale: band 4 of 100..10000 Hz in 8 (1000 .. 1778 Hz),
  // columns 16..18 lit the full height, the others well below.
  sound.Push(tone(1000, 1.0, audio::Spectrum::kBlock), ctx.now);
  // Sound that arrives before the next frame is due waits for it.
  EXPECT_FALSE(v->Render(ctx));
  ctx.now += std::chrono::nanoseconds(33'333'333);
  EXPECT_TRUE(v->Render(ctx));
  EXPECT_EQ(panel->Row(0), "................###.............");
  EXPECT_EQ(panel->Row(15).substr(16, 4), "###.");
  // While the sound comes, frames at 30 a second, on their grid.
  EXPECT_EQ(v->NextChange(ctx), ctx.now + std::chrono::nanoseconds(33'333'333));
  auto later = ctx;
  later.now += milliseconds(100);
  EXPECT_EQ(v->NextChange(later),
            ctx.now + 3 * std::chrono::nanoseconds(33'333'333) + std::chrono::nanoseconds(33'333'333));
  later.now = ctx.now + audio::Analyser::kStale;
  EXPECT_EQ(v->NextChange(later), Clock::time_point::max());
  // Nothing new, no time passed: nothing drawn.
  EXPECT_FALSE(v->Render(ctx));
  // Paused: the picture stays. Stopped: the bars drop at once, drawn once.
  at.now = ctx.now + milliseconds(100);
  at.state.state = player::PlayState::Pause;
  EXPECT_FALSE(v->Render(at.ctx()));
  EXPECT_EQ(panel->Row(0), "................###.............");
  at.state.state = player::PlayState::Stop;
  EXPECT_TRUE(v->Render(at.ctx()));
  for (int y = 0; y < 16; ++y) EXPECT_EQ(panel->Row(y), std::string(32, '.'));
  EXPECT_FALSE(v->Render(at.ctx()));
}

TEST(VisualTest, MeterShowsTheLevel) {
  auto panel = install("oled", std::make_shared<Canvas>(60, 9, true));
  auto v = must("vu", {{"display", "oled"}});
  ASSERT_NE(v, nullptr);
  At at;
  audio::Analyser sound;
  auto ctx = at.ctx();
  ctx.audio = &sound;
  // A sine at -6 dBFS, settled: both bars 54/60 of the width, a row between,
  // the peak two columns at their end.
  for (int i = 0; i < 40; ++i) {
    sound.Push(tone(1000, 0.5, 1470), ctx.now);
    (void)v->Render(ctx);
    ctx.now += milliseconds(34);  // a frame at 30 a second is due
  }
  const std::string row = std::string(54, '#') + "##....";
  EXPECT_EQ(panel->Row(0), row);
  EXPECT_EQ(panel->Row(2), row);
  EXPECT_EQ(panel->Row(3), std::string(60, '.'));
  EXPECT_EQ(panel->Row(4), row);
  EXPECT_EQ(panel->Row(8), row);
}

TEST(VisualTest, NeedleMeter) {
  auto panel = install("oled", std::make_shared<Canvas>(128, 64, true));
  auto v = must("vu", {{"display", "oled"}, {"style", "needle"}, {"channels", "mono"}});
  ASSERT_NE(v, nullptr);
  At at;
  audio::Analyser sound;
  auto ctx = at.ctx();
  ctx.audio = &sound;
  v->Show();
  (void)v->Render(ctx);
  // Silence: the needle lies to the left, from the pivot at the bottom's middle.
  EXPECT_TRUE(panel->Lit(63, 63) || panel->Lit(64, 63));
  EXPECT_TRUE(panel->Lit(50, 50));
  EXPECT_FALSE(panel->Lit(77, 50));
  for (int i = 0; i < 40; ++i) {
    sound.Push(tone(1000, 1.0, 1470), ctx.now);
    (void)v->Render(ctx);
    ctx.now += milliseconds(34);  // a frame at 30 a second is due
  }
  // Full scale: to the right.
  EXPECT_TRUE(panel->Lit(77, 50));
  EXPECT_FALSE(panel->Lit(50, 50));
}

}  // namespace
}  // namespace visual

namespace visual {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The anonymous resident memory of this process (heap, stacks, anonymous
// maps) in bytes. The pages of mapped files (the fonts, the code) come and go
// as they are first read and as the kernel reclaims them, so they say nothing
// about what the program holds.
long resident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  long kb = 0;
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb * 1024;
}

TEST(GlyphCache, StaysWithinItsBoundWhileAMillionCharactersPass) {
  // Titles of ten characters each, every one new to the line before, from
  // the Latin, Cyrillic, CJK and Hangul blocks (the last two from a fallback
  // font where one is installed): the cache keeps to its bound, and the
  // process's memory stays where it was once the cache had filled.
  install("oled", std::make_shared<Canvas>(64, 16, true));
  auto a = must("text", {{"display", "oled"}, {"size", "10"}});
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x0400, 0x04FF}, {0x0100, 0x024F}};
  char32_t next[4] = {0x4E00, 0xAC00, 0x0400, 0x0100};
  At at;
  at.state = song("");
  a->Show();
  long filled = 0, last = std::numeric_limits<long>::max();
  size_t most = 0;
  const GlyphCacheUse start = GlyphCacheInUse();
  for (int i = 0; i < 100'000; ++i) {
    std::string title;
    for (int k = 0; k < 10; ++k) {
      const int blk = (i + k) % 4;
      char32_t c = next[blk]++;
      if (next[blk] > blocks[blk].second) next[blk] = blocks[blk].first;
      // UTF-8 by hand: these blocks need two or three bytes.
      if (c < 0x800) {
        title += char(0xC0 | (c >> 6));
      } else {
        title += char(0xE0 | (c >> 12));
        title += char(0x80 | ((c >> 6) & 0x3F));
      }
      title += char(0x80 | (c & 0x3F));
    }
    at.state.song.title = title;
    at.now += milliseconds(50);
    (void)a->Render(at.ctx());
    most = std::max(most, GlyphCacheInUse().bytes);
    // The memory once the cache has filled: the most of eleven readings, as
    // one reading may fall where the allocator has just handed pages back;
    // at the end the least of ten, so a reading at a passing peak is not
    // taken for growth.
    if (i >= 10'000 && i <= 20'000 && i % 1000 == 0) filled = std::max(filled, resident());
    if (i >= 99'000 && i % 100 == 0) last = std::min(last, resident());
  }
  const GlyphCacheUse end = GlyphCacheInUse();
  EXPECT_EQ(start.limit, end.limit);
  // The newest glyph may stand over the bound until the next comes.
  EXPECT_LE(most, end.limit + 4096);
  EXPECT_GT(end.glyphs, 1000u);  // it did hold glyphs: 10 x 10 pixels each
  // (AddressSanitizer holds freed memory back in its quarantine, up to 256 MB,
  // so there the resident set says nothing about the cache.)
  if (!kSanitized) {
    ASSERT_GT(filled, 0) << "no RssAnon in /proc/self/status";
    EXPECT_LT(last - filled, 2L << 20) << "resident " << filled << " then " << last;
  }
}

TEST(GlyphCache, AHugeSizeKeepsToTheBoundInBytes) {
  // At 1000 pixels a glyph is hundreds of kilobytes: the cache keeps to its
  // bound but for the newest glyph (no glyph is larger than its em square).
  install("big", std::make_shared<Canvas>(200, 200, false));
  auto v = must("text", {{"display", "big"}, {"size", "1000"}, {"scroll", "none"}});
  At at;
  v->Show();
  for (const char* t : {"ab", "cd", "ef", "gh", "ij"}) {
    at.state = song(t);
    (void)v->Render(at.ctx());
    EXPECT_LE(GlyphCacheInUse().bytes, GlyphCacheInUse().limit + 1000 * 1000) << t;
  }
}

TEST(Typeface, SharedByFontSizeAndRendering) {
  auto a = Typeface::Open("DejaVu Sans", 12, 0, true);
  auto b = Typeface::Open("DejaVu Sans", 0, 14, true);  // 14 / 1.164: also 12
  auto c = Typeface::Open("DejaVu Sans", 12, 0, false);
  auto e = Typeface::Open("DejaVu Sans", 13, 0, true);
  ASSERT_TRUE(a && b && c && e);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_NE(a->get(), e->get());
}

}  // namespace
}  // namespace visual

namespace visual {
namespace {

// The columns that carry ink, first and last; {-1, -1} for none.
std::pair<int, int> inkColumns(const Canvas& d) {
  int first = -1, last = -1;
  for (int x = 0; x < d.img.Bounds().Dx(); ++x) {
    for (int y = 0; y < d.img.Bounds().Dy(); ++y) {
      if (d.Lit(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    }
  }
  return {first, last};
}

TEST(FitTest, UnsetSizeFitsTheWidthToo) {
  struct Case {
    const char* why;
    const char* type;
    Settings settings;
    const char* title;
    bool scrolls;
  };
  const Case cases[] = {
      {"a seconds clock in a 128x40 box", "clock", {{"format", "%H:%M:%S"}}, "", false},
      {"a weekday and a month", "clock", {{"format", "%a %d %b %H:%M"}}, "", false},
      {"one too long at the smallest size", "clock", {{"format", "%A %d %B %Y %H:%M:%S"}}, "", true},
      {"a title wider than the box at its height", "text", {}, "Moments in Love", false},
      {"one too long at the smallest size", "text", {}, "A title far too long to fit a panel at ten pixels", true},
      {"a size set is kept", "text", {{"size", "30"}}, "Moments in Love", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto d = install("box", std::make_shared<Canvas>(128, 40, true));
    Settings s = c.settings;
    s["display"] = "box";
    auto v = must(c.type, s);
    At at;
    at.state = song(c.title);
    at.state.state = player::PlayState::Pause;
    // Wednesday 30 September 2026, 23:59:58 here: wide words and digits.
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 8, tm.tm_mday = 30, tm.tm_hour = 23, tm.tm_min = 58, tm.tm_sec = 58;
    tm.tm_isdst = -1;
    at.wall = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    v->Show();
    ASSERT_TRUE(v->Render(at.ctx()));
    const auto [first, last] = inkColumns(*d);
    if (c.scrolls) {
      EXPECT_EQ(last, 127);  // cut at the edge, until the marquee moves it
      EXPECT_LE(v->NextChange(at.ctx()), at.now + detail::kMarqueePause);
      continue;
    }
    EXPECT_GE(first, 0);
    EXPECT_LT(last, 127);  // all of it shows
    // Nothing moves before the text changes: the next second, or never.
    const Clock::time_point next = v->NextChange(at.ctx());
    EXPECT_TRUE(next == Clock::time_point::max() || next >= at.now + seconds(1)) << (next - at.now).count();
    // The clock's size holds from second to second.
    if (std::string(c.type) == "clock") {
      for (int i = 0; i < 3; ++i) {
        at.wall += seconds(1);
        at.now += seconds(1);
        (void)v->Render(at.ctx());
        EXPECT_LT(inkColumns(*d).second, 127);
      }
    }
  }
}

}  // namespace
}  // namespace visual

namespace visual {
namespace {

TEST(VisualTest, AFontThatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A FIFO would hold open() until a writer came; a folder is no font.
  char dir[] = "/tmp/sondril-font-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/font.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  install("oled", std::make_shared<Canvas>(64, 16, true));
  for (const std::string& path : {fifo, std::string(dir)}) {
    auto v = make("text", {{"display", "oled"}, {"font", path}});
    ASSERT_FALSE(v) << path;
    EXPECT_EQ(v.error().Message(), "font \"" + path + "\" is not a regular file");
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace visual
