/*
 * Checks that each colour type's RGBA() yields 16-bit premultiplied channels, and that models
 * convert through those channels but return a colour of their own type unchanged. The concrete
 * image types store colours converted to their own format in a row-major buffer starting at the
 * rectangle's minimum. Outside pixels are ignored on Set and read as transparent black. A paletted
 * image stores the index of the nearest palette entry, and impossible sizes abort with a message.
 */
#include <gtest/gtest.h>

#include "image/color.h"
#include "image/image.h"

namespace {

using image::RGBA64Value;

TEST(Color, ChannelsArePremultipliedExactly) {
  struct Case {
    const char* name;
    image::Color c;
    RGBA64Value want;
  };
  const Case cases[] = {
      // A = a * 0x101, C = c * 0x101 * A / 0xFFFF, integer division.
      {"nrgba half", image::NRGBAColor{0x80, 0x40, 0xFF, 0x80}, {0x4080, 0x2040, 0x8080, 0x8080}},
      {"nrgba transparent", image::NRGBAColor{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}},
      {"nrgba opaque", image::NRGBAColor{0x12, 0x34, 0x56, 0xFF}, {0x1212, 0x3434, 0x5656, 0xFFFF}},
      {"nrgba64", image::NRGBA64Color{0x1234, 0xFFFF, 0, 0x8000}, {0x091A, 0x8000, 0, 0x8000}},
      {"rgba", image::RGBAColor{0x10, 0x20, 0x30, 0x40}, {0x1010, 0x2020, 0x3030, 0x4040}},
      {"rgba64", image::RGBA64Color{1, 2, 3, 4}, {1, 2, 3, 4}},
      {"gray", image::GrayColor{0xAB}, {0xABAB, 0xABAB, 0xABAB, 0xFFFF}},
      {"gray16", image::Gray16Color{0x1234}, {0x1234, 0x1234, 0x1234, 0xFFFF}},
      {"alpha", image::AlphaColor{0x80}, {0x8080, 0x8080, 0x8080, 0x8080}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c.RGBA(), c.want) << c.name;
}

TEST(Model, ConvertsThroughPremultipliedChannels) {
  // Grey: (19595 r + 38470 g + 7471 b + 1<<15) >> 24.
  EXPECT_EQ(image::GrayModel.Convert(image::RGBAColor{0xFF, 0, 0, 0xFF}), image::Color(image::GrayColor{76}));
  image::RGBA64Color mixed{0x8000, 0x4000, 0x2000, 0xFFFF};
  // The weighted sum for mixed is 1,333,616,640. Shifted by 24 it gives 79, and Gray16 expects the
  // same sum shifted by 16, 20349.
  EXPECT_EQ(image::GrayModel.Convert(mixed), image::Color(image::GrayColor{79}));
  EXPECT_EQ(image::Gray16Model.Convert(mixed), image::Color(image::Gray16Color{20349}));
  // Un-premultiplying: c * 0xFFFF / A.
  EXPECT_EQ(image::NRGBAModel.Convert(image::RGBA64Color{0x4000, 0, 0, 0x8000}),
            image::Color(image::NRGBAColor{0x7F, 0, 0, 0x80}));
  EXPECT_EQ(image::NRGBA64Model.Convert(image::RGBA64Color{0x4000, 0, 0, 0}), image::Color(image::NRGBA64Color{}));
  EXPECT_EQ(image::RGBAModel.Convert(image::NRGBAColor{0xFF, 0x80, 0, 0x80}),
            image::Color(image::RGBAColor{0x80, 0x40, 0, 0x80}));
  // Only alpha is kept, so the colour channels have no effect.
  EXPECT_EQ(image::AlphaModel.Convert(image::NRGBAColor{1, 2, 3, 0x7F}), image::Color(image::AlphaColor{0x7F}));
}

TEST(Model, KeepsAColourOfItsOwnTypeUnchanged) {
  // Through premultiplied channels this colour would lose its red.
  image::Color c = image::NRGBAColor{200, 10, 10, 0};
  // A zero-alpha NRGBA premultiplies to all zeros, so the round trip through RGBA64 loses the 200
  // of red, while a direct conversion returns the colour as it was.
  EXPECT_EQ(image::NRGBAModel.Convert(c), c);
  EXPECT_NE(image::NRGBAModel.Convert(image::RGBA64Model.Convert(c)), c);
}

template <class Img>
void checkImageBasics(image::Color in, image::Color stored) {
  // The rectangle includes its minimum and excludes its maximum: x runs over -2..4 and y over
  // 3..6, so (-2,3) and (4,6) are opposite corners and (5,6) and (-3,3) lie just outside.
  Img img(image::Rect(-2, 3, 5, 7));
  EXPECT_EQ(img.Bounds(), image::Rect(-2, 3, 5, 7));
  img.Set(-2, 3, in);
  img.Set(4, 6, in);
  EXPECT_EQ(img.At(-2, 3), stored);
  EXPECT_EQ(img.At(4, 6), stored);
  // Outside: ignored on Set, transparent black on At.
  img.Set(5, 6, in);
  img.Set(-3, 3, in);
  EXPECT_EQ(img.At(5, 6), image::Transparent);
  EXPECT_EQ(img.At(-3, 3), image::Transparent);
  // (0,0) is also outside, since y starts at 3.
  EXPECT_EQ(img.At(0, 0).RGBA(), RGBA64Value{});
  // Nothing else was touched: exactly two pixels differ from zero.
  int changed = 0;
  for (int y = 3; y < 7; y++)
    for (int x = -2; x < 5; x++) changed += img.At(x, y) != img.At(0, 4);
  EXPECT_EQ(changed, 2);
}

TEST(Images, SetConvertsAndOutsideIsTransparentBlack) {
  image::Color in = image::NRGBAColor{0xFF, 0x80, 0x00, 0x80};
  checkImageBasics<image::NRGBA>(in, in);
  // RGBA stores premultiplied bytes, so 0x80 of green at half alpha is stored as 0x40.
  checkImageBasics<image::RGBA>(in, image::RGBAColor{0x80, 0x40, 0, 0x80});
  // Through premultiplied 16 bits: green 0x4080 * 0xFFFF / 0x8080 = 0x807F.
  checkImageBasics<image::NRGBA64>(in, image::NRGBA64Color{0xFFFF, 0x807F, 0, 0x8080});
  checkImageBasics<image::RGBA64>(in, image::RGBA64Color{0x8080, 0x4080, 0, 0x8080});
  checkImageBasics<image::Gray>(image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF}, image::GrayColor{0xFF});
  checkImageBasics<image::Gray16>(image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF}, image::Gray16Color{0xFFFF});
}

TEST(Images, PixelLayoutIsRowMajorFromRectMin) {
  image::NRGBA img(image::Rect(10, 20, 13, 22));
  // Three pixels of four bytes each give a stride of 12.
  EXPECT_EQ(img.Stride, 12);
  img.Set(12, 21, image::NRGBAColor{1, 2, 3, 4});
  // (12,21) is row 1, column 2 relative to (10,20), so its offset is 1 * 12 + 2 * 4 = 20. Bytes 20
  // to 23 hold R, G, B and A.
  EXPECT_EQ(img.PixOffset(12, 21), 20u);
  EXPECT_EQ(img.Pix[20], 1);
  EXPECT_EQ(img.Pix[23], 4);
}

TEST(Paletted, SetStoresNearestEntryAndReadsItBack) {
  image::Paletted p(image::Rect(0, 0, 2, 1),
                    {image::RGBAColor{0, 0, 0, 0xFF}, image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF}, image::RGBAColor{}});
  // The palette is opaque black, opaque white and transparent. Grey 0xC0 is nearest to white
  // (index 1), and white at alpha 0x10 is nearest to transparent (index 2).
  p.Set(0, 0, image::GrayColor{0xC0});
  p.Set(1, 0, image::NRGBAColor{0xFF, 0xFF, 0xFF, 0x10});
  EXPECT_EQ(p.ColorIndexAt(0, 0), 1);
  EXPECT_EQ(p.ColorIndexAt(1, 0), 2);
  EXPECT_EQ(p.At(0, 0), image::Color(image::RGBAColor{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(p.ColorModel(), image::RGBAModel);
  // With only three entries, index 7 has no colour, and At must read it as transparent.
  p.SetColorIndex(0, 0, 7);  // beyond the palette
  EXPECT_EQ(p.At(0, 0), image::Transparent);
}

TEST(ImagesDeath, ImpossibleSizesAbort) {
  // A negative width, and 2^30 by 2^30 = 2^60 pixels, must both abort with the same message, not
  // return an image.
  EXPECT_DEATH(image::NRGBA(image::Rectangle{{0, 0}, {-1, 5}}), "huge or negative dimensions");
  EXPECT_DEATH(image::RGBA64(image::Rect(0, 0, 1 << 30, 1 << 30)), "huge or negative dimensions");
}

}  // namespace
