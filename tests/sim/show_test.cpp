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

TEST(Show, SmallPanelsAreDrawnPixelForPixel) {
  sim::Picture p(2, 3);
  p.Put(0, 0, {255, 0, 0});
  p.Put(1, 0, {0, 255, 0});
  p.Put(0, 1, {0, 0, 255});
  p.Put(1, 1, {1, 2, 3});
  p.Put(0, 2, {9, 8, 7});
  p.Put(1, 2, {255, 255, 255});
  const std::string got = sim::RenderPanels({{"abc", p}}, 80, 24);
  EXPECT_EQ(got,
            "ab\x1b[0m\n"
            "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\u2580\x1b[38;2;0;255;0m\x1b[48;2;1;2;3m\u2580\x1b[0m\n"
            "\x1b[38;2;9;8;7m\x1b[49m\u2580\x1b[38;2;255;255;255m\x1b[49m\u2580\x1b[0m\n");
}

TEST(Show, LargePanelsShrinkTogetherToFitTheTerminal) {
  sim::Picture oled(128, 64), tft(240, 320);
  const auto out = lines(sim::RenderPanels({{"oled (ssd1306)", oled}, {"tft (st7789)", tft}}, 80, 21));
  // 320 rows in 2 x 20 character rows: a factor of 8 for both panels, so
  // 16 + 2 + 30 columns.
  ASSERT_EQ(out.size(), 21u);
  for (const auto& l : out) EXPECT_EQ(visibleWidth(l), 48u) << l;
  EXPECT_TRUE(out[0].starts_with("oled (ssd1306)    tft (st7789)")) << out[0];

  // A narrow terminal: the width decides.
  const auto narrow = lines(sim::RenderPanels({{"a", oled}, {"b", tft}}, 40, 100));
  for (const auto& l : narrow) EXPECT_LE(visibleWidth(l), 40u) << l;
}

TEST(Show, ShrinkingAveragesThePixelsACellCovers) {
  sim::Picture p(4, 2);
  p.Put(0, 0, {255, 255, 255});
  p.Put(1, 1, {255, 255, 255});  // left 2 x 2: half white
  p.Put(2, 0, {200, 100, 0});
  p.Put(3, 0, {200, 100, 0});
  p.Put(2, 1, {200, 100, 0});
  p.Put(3, 1, {200, 100, 0});  // right 2 x 2: all one colour
  const auto out = lines(sim::RenderPanels({{"", p}}, 2, 2));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "\x1b[38;2;128;128;128m\x1b[49m\u2580\x1b[38;2;200;100;0m\x1b[49m\u2580\x1b[0m");
}

}  // namespace
