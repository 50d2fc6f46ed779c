// Panels drawn in a terminal with half-block characters.
#include "sim/show.h"

#include <gtest/gtest.h>

namespace {

// Visible characters of `line` (escape sequences skipped, UTF-8 counted once).
size_t visibleWidth(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++n;
  }
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a line end";
  return out;
}

const std::string kGrey = "\x1b[38;2;128;128;128m";

TEST(Show, AGlassThatFitsIsDrawnPixelForPixelInAFrame) {
  sim::Picture p(2, 3);
  p.Put(0, 0, {255, 0, 0});
  p.Put(1, 0, {0, 255, 0});
  p.Put(0, 1, {0, 0, 255});
  p.Put(1, 1, {1, 2, 3});
  p.Put(0, 2, {9, 8, 7});
  p.Put(1, 2, {255, 255, 255});
  const std::string got = sim::RenderPanels({{"abc", p}}, 4, 4);
  const std::string edge = kGrey + "\u2502\x1b[0m";
  EXPECT_EQ(got, kGrey + "\u250cab\u2510\x1b[0m\x1b[0m\n" + edge +
                     "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\u2580\x1b[38;2;0;255;0m\x1b[48;2;1;2;3m\u2580\x1b[0m" +
                     edge + "\x1b[0m\n" + edge +
                     "\x1b[38;2;9;8;7m\x1b[49m\u2580\x1b[38;2;255;255;255m\x1b[49m\u2580\x1b[0m" + edge + "\x1b[0m\n" +
                     kGrey + "\u2514\u2500\u2500\u2518\x1b[0m\x1b[0m\n");
}

TEST(Show, ALabelNeverWritesAControlToTheTerminal) {
  // U+009B (CSI in C1), a bell, a byte that is not UTF-8, DEL; printable
  // characters beyond ASCII stay as they are.
  const sim::Picture p(8, 2);
  const std::string got = sim::RenderPanels({{"\xc3\xa9\xc2\x9b[2J\x07\xff\x7f", p}}, 10, 3);
  ASSERT_EQ(lines(got).size(), 3u) << got;
  EXPECT_EQ(lines(got)[0], kGrey + "\u250c\u00e9?[2J???\u2510\x1b[0m\x1b[0m");
  EXPECT_EQ(got.find("\xc2\x9b"), std::string::npos);
}

TEST(Show, ASmallGlassIsEnlargedByAWholeFactor) {
  sim::Picture p(2, 3);
  p.Put(1, 2, {255, 255, 255});
  // 22 character rows inside the frame hold 44 pixel rows: 14 times 3.
  const auto out = lines(sim::RenderPanels({{"", p}}, 80, 24));
  ASSERT_EQ(out.size(), 23u);
  for (const auto& l : out) EXPECT_EQ(visibleWidth(l), 30u) << l;
  // The white pixel is the bottom-right 14 x 14 block: the last 7 rows, right half.
  EXPECT_EQ(
      out[21], kGrey + "\u2502\x1b[0m" +
                   [] {
                     std::string row;
                     for (int x = 0; x < 28; ++x) {
                       row += x < 14 ? "\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m\u2580"
                                     : "\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\u2580";
                     }
                     return row;
                   }() +
                   "\x1b[0m" + kGrey + "\u2502\x1b[0m\x1b[0m");
}

// The demo's panels in 80 x 21: each glass at its own scale, the two OLEDs
// one above the other (a quarter: 32 x 16) beside the TFT (a ninth: 26 x 35),
// rather than all three at the TFT's scale.
TEST(Show, EachPanelIsScaledOnItsOwn) {
  sim::Picture oled(128, 64), tft(240, 320);
  const auto out =
      lines(sim::RenderPanels({{"oled (ssd1306)", oled}, {"mono (sh1106)", oled}, {"tft (st7789)", tft}}, 80, 21));
  ASSERT_EQ(out.size(), 20u);  // the TFT: 18 rows of pixels and its frame; the OLEDs 8 each
  for (const auto& l : out) EXPECT_LE(visibleWidth(l), 63u) << l;
  EXPECT_TRUE(out[0].starts_with(kGrey + "\u250coled (ssd1306)")) << out[0];
  EXPECT_NE(out[0].find("\u2510\x1b[0m " + kGrey + "\u250ctft (st7789)"), std::string::npos) << out[0];
  EXPECT_EQ(visibleWidth(out[0]), 34u + 1 + 28);
  EXPECT_TRUE(out[10].starts_with(kGrey + "\u250cmono (sh1106)")) << out[10];
  EXPECT_TRUE(out[19].starts_with(kGrey + "\u2514")) << out[19];
}

// However small the window, nothing runs past its edge, and something shows.
TEST(Show, TinyWindowsGetWhatFits) {
  sim::Picture oled(128, 64), tft(240, 320);
  const std::vector<sim::ShownPanel> panels = {{"oled", oled}, {"mono", oled}, {"tft", tft}};
  for (int cols = 1; cols <= 4; ++cols) {
    for (int rows = 1; rows <= 4; ++rows) {
      const auto out = lines(sim::RenderPanels(panels, cols, rows));
      EXPECT_FALSE(out.empty()) << cols << "x" << rows;
      EXPECT_LE(out.size(), static_cast<size_t>(rows)) << cols << "x" << rows;
      for (const auto& l : out) EXPECT_LE(visibleWidth(l), static_cast<size_t>(cols)) << cols << "x" << rows << l;
    }
  }
}

TEST(Show, ShrinkingAveragesThePixelsACellCovers) {
  sim::Picture p(4, 2);
  p.Put(0, 0, {255, 255, 255});
  p.Put(1, 1, {255, 255, 255});  // left 2 x 2: half white
  p.Put(2, 0, {200, 100, 0});
  p.Put(3, 0, {200, 100, 0});
  p.Put(2, 1, {200, 100, 0});
  p.Put(3, 1, {200, 100, 0});  // right 2 x 2: all one colour
  // Two columns: no room for a frame.
  const auto out = lines(sim::RenderPanels({{"", p}}, 2, 2));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "\x1b[38;2;128;128;128m\x1b[49m\u2580\x1b[38;2;200;100;0m\x1b[49m\u2580\x1b[0m\x1b[0m");
}

}  // namespace
