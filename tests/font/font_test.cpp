// The 7 x 13 font and its drawer. The expected glyphs are the bitmaps of the
// misc-fixed 7x13 font as its BDF form lists them, drawn as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/face7x13.h"
#include "image/color.h"
#include "image/image.h"

namespace {

using Art = std::vector<std::string>;

// Each glyph is 13 rows of 7 columns, top row first, with '#' for ink; the rows are the same ones
// GlyphsMatchTheFont rebuilds from a glyph's bytes.
const Art kA = {
    ".......", ".......", "..##...", ".#..#..", "#....#.", "#....#.", "#....#.",
    "######.", "#....#.", "#....#.", "#....#.", ".......", ".......",
};
const Art kG = {
    ".......", ".......", ".......", ".......", ".......", ".###.#.", "#...#..",
    "#...#..", ".###...", "#......", ".####..", "#....#.", ".####..",
};
const Art kEAcute = {
    ".......", ".......", "...#...", "..#....", ".......", ".####..", "#....#.",
    "######.", "#......", "#....#.", ".####..", ".......", ".......",
};
const Art kReplacement = {
    ".......", ".......", "..###..", ".##.##.", ".#.#.#.", ".###.#.", ".##.##.",
    ".##.##.", ".#####.", ".##.##.", "..###..", ".......", ".......",
};

// This gray is neither black nor white, so Picture can tell pixels the drawer never touched ('.')
// from painted ones ('#') and from any blended value ('?').
constexpr uint8_t kBackground = 0x40;
// Full 16-bit white, so a painted pixel of the gray canvas should come out as exactly 0xFF.
constexpr image::Color White = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

image::Gray Canvas(int w, int h) {
  image::Gray img(image::Rect(0, 0, w, h));
  img.Pix.assign(img.Pix.size(), kBackground);
  return img;
}

// The canvas as text: '#' for painted pixels, '.' for untouched ones, '?' for
// anything else.
Art Picture(const image::Gray& img) {
  Art out;
  for (int y = 0; y < img.Rect.Dy(); y++) {
    std::string row;
    for (int x = 0; x < img.Rect.Dx(); x++) {
      const uint8_t v = img.Pix[img.PixOffset(x, y)];
      row += v == 0xFF ? '#' : v == kBackground ? '.' : '?';
    }
    out.push_back(row);
  }
  return out;
}

// Glyphs placed with their cell's top-left corner at (x, y) of a blank w x h picture.
Art Expected(int w, int h, std::initializer_list<std::tuple<int, int, const Art*>> glyphs) {
  // Starts from an all-'.' picture and copies only a glyph's '#' cells, so a glyph's blank cells
  // never erase a neighbour's ink. Cells outside w x h are dropped, so glyph origins may be
  // negative.
  Art out(size_t(h), std::string(size_t(w), '.'));
  for (auto [gx, gy, art] : glyphs) {
    for (int r = 0; r < 13; r++) {
      for (int c = 0; c < 7; c++) {
        const int x = gx + c, y = gy + r;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        if ((*art)[size_t(r)][size_t(c)] == '#') out[size_t(y)][size_t(x)] = '#';
      }
    }
  }
  return out;
}

// Ascent 11 plus descent 2 makes the 13 rows of a cell; every glyph advances the pen 7 pixels.
TEST(Face7x13, Metrics) {
  EXPECT_EQ(font::Face7x13::Advance, 7);
  EXPECT_EQ(font::Face7x13::Ascent, 11);
  EXPECT_EQ(font::Face7x13::Descent, 2);
  EXPECT_EQ(font::Face7x13::Ascent + font::Face7x13::Descent, font::Face7x13::Height);
}

TEST(Face7x13, GlyphsMatchTheFont) {
  struct Case {
    char32_t r;
    const Art* art;
  };
  for (auto [r, art] : {Case{U'A', &kA}, Case{U'g', &kG}, Case{U'\u00e9', &kEAcute}, Case{U'\ufffd', &kReplacement}}) {
    const font::Glyph7x13& g = font::Face7x13::Glyph(r);
    EXPECT_EQ(g.Rune, r);
    Art got;
    for (uint8_t bits : g.Rows) {
      std::string row;
      // Column c is bit 0x80 >> c, so the leftmost pixel is the high bit and the low bit would be
      // an eighth column.
      for (int c = 0; c < 7; c++) row += (bits & (0x80 >> c)) ? '#' : '.';
      got.push_back(row);
      EXPECT_EQ(bits & 0x01, 0) << "glyph " << uint32_t(r) << " has a pixel in an eighth column";
    }
    EXPECT_EQ(got, *art) << "glyph " << uint32_t(r);
  }
}

TEST(Face7x13, CoversPrintableASCIIAndLatin1) {
  // From 0x21 to 0x7E, every glyph must carry ink. The space is checked apart because it is
  // present but blank.
  for (char32_t r = 0x21; r < 0x7F; r++) {
    ASSERT_TRUE(font::Face7x13::Has(r)) << uint32_t(r);
    const font::Glyph7x13& g = font::Face7x13::Glyph(r);
    EXPECT_EQ(g.Rune, r);
    bool inked = false;
    for (uint8_t bits : g.Rows) inked = inked || bits != 0;
    EXPECT_TRUE(inked) << "glyph " << uint32_t(r) << " is blank";
  }
  EXPECT_TRUE(font::Face7x13::Has(U' '));
  EXPECT_TRUE(font::Face7x13::Has(U'\u00ff'));
  EXPECT_FALSE(font::Face7x13::Has(U'\u0100'));
  EXPECT_FALSE(font::Face7x13::Has(U'\n'));
  // A rune the font lacks (here U+2603) gives the glyph whose Rune is U+FFFD.
  EXPECT_EQ(font::Face7x13::Glyph(U'\u2603').Rune, U'\ufffd');
}

TEST(DrawString, PaintsGlyphsOnTheBaselineAndLeavesTheRest) {
  auto img = Canvas(24, 20);
  // The dot is on the baseline: with the pen at y 15 the cell's top row is 15 - 11 = 4. Two glyphs
  // of 7 move the pen from x 2 to 16.
  const font::Point26_6 end = font::DrawString(img, White, font::P(2, 15), "Ag");
  // The cell's top row is 11 rows above the baseline.
  EXPECT_EQ(Picture(img), Expected(24, 20, {{2, 4, &kA}, {9, 4, &kG}}));
  EXPECT_EQ(end, font::P(16, 15));
}

TEST(DrawString, RoundsTheDotToTheNearestPixel) {
  struct Case {
    font::Point26_6 dot;
    int x, top;
  };
  // Positions are 26.6 fixed point, 64 units to a pixel. 3 + 31/64 rounds down to 3, and 3 + 32/64
  // rounds up to 4. 3 - 32/64 = 2.5 also becomes 3, so halves go up. 12 + 40/64 rounds to 13,
  // which puts the top row at 2.
  const Case cases[] = {
      {{font::I(3) + 31, font::I(12)}, 3, 1},
      {{font::I(3) + 32, font::I(12)}, 4, 1},
      {{font::I(3) - 32, font::I(12) + 40}, 3, 2},
  };
  for (const auto& tc : cases) {
    auto img = Canvas(16, 18);
    font::DrawString(img, White, tc.dot, "A");
    EXPECT_EQ(Picture(img), Expected(16, 18, {{tc.x, tc.top, &kA}})) << tc.dot.X << "," << tc.dot.Y;
  }
}

TEST(DrawString, ClipsAtTheEdges) {
  auto img = Canvas(10, 8);
  // The cell tops are at 5 - 11 = -6, so only glyph rows 6 to 12 fall on the canvas. The third
  // glyph starts at x 11, past the width of 10.
  font::DrawString(img, White, font::P(-3, 5), "AAA");
  EXPECT_EQ(Picture(img), Expected(10, 8, {{-3, -6, &kA}, {4, -6, &kA}}));

  auto far = Canvas(4, 4);
  // Pens far outside the picture must leave every pixel untouched.
  font::DrawString(far, White, font::P(-1000, 1000), "A");
  font::DrawString(far, White, font::P(1 << 20, 5), "A");
  EXPECT_EQ(Picture(far), Expected(4, 4, {}));
}

TEST(DrawString, InvalidUTF8AndUnknownRunesShowTheReplacementGlyph) {
  auto img = Canvas(21, 13);
  // The stray 0xFF byte and U+2603 each become one replacement glyph, and é is drawn as itself.
  // Each of the three runes advances 7, so the pen ends at x 21.
  const font::Point26_6 end = font::DrawString(img, White, font::P(0, 11), "\xff\xe2\x98\x83\xc3\xa9");
  EXPECT_EQ(Picture(img), Expected(21, 13, {{0, 0, &kReplacement}, {7, 0, &kReplacement}, {14, 0, &kEAcute}}));
  EXPECT_EQ(end, font::P(21, 11));
}

TEST(DrawString, AdvancesOverSpacesAndEmptyText) {
  auto img = Canvas(8, 13);
  EXPECT_EQ(font::DrawString(img, White, font::P(1, 11), ""), font::P(1, 11));
  // Two spaces move the pen 14 pixels and paint nothing. The 5/64 fraction of a pixel is kept in
  // the returned point.
  EXPECT_EQ(font::DrawString(img, White, {font::I(1) + 5, font::I(11)}, "  "),
            (font::Point26_6{font::I(15) + 5, font::I(11)}));
  EXPECT_EQ(Picture(img), Expected(8, 13, {}));
}

}  // namespace
