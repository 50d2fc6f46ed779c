// The 4-bit grey image: levels from colours, nibble layout, bounds.
#include <gtest/gtest.h>

#include "image/image.h"
#include "pixel/gray4.h"

namespace {

TEST(Gray4, NearestLevelOfTheLuminance) {
  struct Case {
    image::RGBA64Value c;
    uint8_t level;
  };
  const Case cases[] = {
      {{0, 0, 0, 0xFFFF}, 0},
      {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 15},
      {{0x1111, 0x1111, 0x1111, 0xFFFF}, 1},  // exactly level 1
      {{0x0888, 0x0888, 0x0888, 0xFFFF}, 0},  // just below half a step
      {{0x0889, 0x0889, 0x0889, 0xFFFF}, 1},  // half a step rounds up
      {{0x7777, 0x7777, 0x7777, 0xFFFF}, 7},
      {{0xFFFF, 0, 0, 0xFFFF}, 4},            // red: luminance 0.299
      {{0, 0xFFFF, 0, 0xFFFF}, 9},            // green: 0.587
      {{0, 0, 0xFFFF, 0xFFFF}, 2},            // blue: 0.114
      {{0x8000, 0x8000, 0x8000, 0x8000}, 8},  // half-transparent white, premultiplied
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel::ToGray4(c.c).V, c.level) << c.c.R << " " << c.c.G << " " << c.c.B;
  }
  // A level decodes to its grey and converts back to itself.
  for (uint8_t v = 0; v < 16; ++v) {
    const pixel::Gray4 g(v);
    EXPECT_EQ(g.RGBA().R, v * 0x1111u);
    EXPECT_EQ(pixel::ToGray4(image::Color(g)), g);
    EXPECT_EQ(pixel::ToGray4(g.RGBA()), g);
  }
}

TEST(Gray4, TwoPixelsAByteLeftInTheHighNibble) {
  pixel::Gray4Image img(image::Rect(10, 20, 15, 22));  // 5 wide: 3 bytes a row
  EXPECT_EQ(img.Stride, 3);
  ASSERT_EQ(img.Pix.size(), 6u);
  img.SetLevel(10, 20, pixel::Gray4(0xA));
  img.SetLevel(11, 20, pixel::Gray4(0x5));
  img.SetLevel(14, 21, pixel::Gray4(0xF));
  img.Set(12, 21, image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(img.Pix, (std::vector<uint8_t>{0xA5, 0x00, 0x00, 0x00, 0xF0, 0xF0}));
  EXPECT_EQ(img.Level(11, 20).V, 5);
  EXPECT_EQ(img.At(14, 21).RGBA().R, 0xFFFFu);
  // Outside: nothing written, level 0 read.
  img.SetLevel(15, 20, pixel::Gray4(0xF));
  img.SetLevel(9, 20, pixel::Gray4(0xF));
  EXPECT_EQ(img.Level(15, 20).V, 0);
  EXPECT_EQ(img.Pix, (std::vector<uint8_t>{0xA5, 0x00, 0x00, 0x00, 0xF0, 0xF0}));
}

TEST(Gray4, DrawFromCopiesWhatThePictureCovers) {
  pixel::Gray4Image img(image::Rect(0, 0, 4, 2));
  img.SetLevel(3, 1, pixel::Gray4(9));
  image::Gray pic(image::Rect(0, 0, 2, 2));
  pic.Set(0, 0, image::GrayColor{0xFF});
  pic.Set(1, 1, image::GrayColor{0x44});  // 68 = 17 * 4
  img.DrawFrom(pic);
  EXPECT_EQ(img.Pix, (std::vector<uint8_t>{0xF0, 0x00, 0x04, 0x09}));
}

}  // namespace
