// The dithering of covers for black and white panels.
#include <gtest/gtest.h>

#include "frontend/cover.h"

namespace {

image::RGBA grey(int w, int h, uint8_t v) {
  image::RGBA img(image::Rect(0, 0, w, h));
  for (size_t i = 0; i < img.Pix.size(); i += 4) img.Pix[i] = img.Pix[i + 1] = img.Pix[i + 2] = v, img.Pix[i + 3] = 255;
  return img;
}

int lit(const image::RGBA& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += img.PixelAt(x, y).R == 255;
  }
  return n;
}

// Every pixel ends black or white, and the share lit follows the grey.
TEST(Dither, KeepsTheMeanOfEachGrey) {
  for (const int v : {0, 1, 32, 64, 128, 191, 254, 255}) {
    image::RGBA img = grey(64, 64, uint8_t(v));
    frontend::Dither(img);
    for (size_t i = 0; i < img.Pix.size(); i += 4) {
      ASSERT_TRUE(img.Pix[i] == 0 || img.Pix[i] == 255) << v;
      ASSERT_EQ(img.Pix[i], img.Pix[i + 1]);
      ASSERT_EQ(img.Pix[i], img.Pix[i + 2]);
      ASSERT_EQ(img.Pix[i + 3], 255);
    }
    EXPECT_NEAR(lit(img, 0, 0, 64, 64), 64 * 64 * v / 255.0, 64 * 64 * 0.01 + 1) << v;
  }
}

// The error spreads locally: a picture dark on the left and light on the
// right stays so, and a mid grey is lit evenly (each 8 x 8 block near half),
// not in bands.
TEST(Dither, LocalAndEven) {
  image::RGBA img(image::Rect(0, 0, 64, 32));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t v = x < 32 ? 40 : 215;
      img.SetPixel(x, y, {v, v, v, 255});
    }
  }
  frontend::Dither(img);
  EXPECT_LT(lit(img, 0, 0, 30, 32), 30 * 32 / 4);
  EXPECT_GT(lit(img, 34, 0, 64, 32), 30 * 32 * 3 / 4);

  image::RGBA mid = grey(64, 64, 128);
  frontend::Dither(mid);
  for (int by = 0; by < 64; by += 8) {
    for (int bx = 0; bx < 64; bx += 8) EXPECT_NEAR(lit(mid, bx, by, bx + 8, by + 8), 32, 6) << bx << "," << by;
  }
}

// Colours count by their luminance: pure green is light, pure blue dark.
TEST(Dither, ByLuminance) {
  image::RGBA img(image::Rect(0, 0, 16, 16));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      img.SetPixel(x, y, x < 8 ? image::RGBAColor{0, 255, 0, 255} : image::RGBAColor{0, 0, 255, 255});
  }
  frontend::Dither(img);
  EXPECT_GT(lit(img, 0, 0, 7, 16), 7 * 16 / 2);
  EXPECT_LT(lit(img, 9, 0, 16, 16), 7 * 16 / 4);
}

}  // namespace
