/*
 * Checks pixel::VerticalLSB, a 1-bit image kept in pages of eight rows where each byte holds one
 * column of a page, with the top row in bit 0. SetBit/BitAt address bits directly and Set/At go
 * through BitModel. DrawFrom must match image::detail::DrawGeneric byte for byte for each picture
 * from testpic::All and for clipped, shifted and self-overlapping placements.
 */
#include "pixel/vertical.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/draw.h"
#include "pixel/pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(VerticalLSB, Layout) {
  // The byte index is page times width plus column, with page y / 8 and bit y % 8, so (3, 12) is
  // byte 4 + 3 = 7, bit 4, 0x10.
  pixel::VerticalLSB img(image::Rect(0, 0, 4, 16));
  ASSERT_EQ(img.Pix().size(), 8u);
  img.SetBit(0, 0, true);   // page 0, column 0, bit 0
  img.SetBit(1, 7, true);   // page 0, column 1, bit 7
  img.SetBit(3, 12, true);  // page 1, column 3, bit 4
  EXPECT_EQ(bytesOf(img.Pix()), (Bytes{0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}));
  img.SetBit(1, 7, false);
  EXPECT_EQ(img.Pix()[1], 0x00);
  EXPECT_TRUE(img.BitAt(3, 12));
  EXPECT_FALSE(img.BitAt(3, 11));

  // A height that is not a multiple of 8 keeps its last page whole; an
  // origin away from (0, 0) counts from the image's corner.
  pixel::VerticalLSB odd(image::Rect(10, 20, 13, 29));
  EXPECT_EQ(odd.Pix().size(), 6u);
  odd.SetBit(11, 28, true);
  EXPECT_EQ(odd.Pix()[4], 0x01);
}

TEST(VerticalLSB, OutsideIsIgnoredAndReadsOff) {
  pixel::VerticalLSB img(image::Rect(0, 0, 8, 8));
  for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, -1}, {0, 8}}) {
    // Opaque white would set a bit if the write reached the buffer. Reads outside give off as
    // opaque black, not as transparent.
    img.Set(x, y, image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    EXPECT_FALSE(img.BitAt(x, y));
    EXPECT_EQ(img.At(x, y).RGBA(), (image::RGBA64Value{0, 0, 0, 0xFFFF}));
  }
  EXPECT_EQ(bytesOf(img.Pix()), Bytes(8, 0));
}

TEST(VerticalLSB, Conversion) {
  struct Case {
    image::Color c;
    bool on;
  };
  // Per these cases a colour is on when any 16-bit premultiplied channel reaches 0x8000, so one
  // full channel is enough, while channels that each stay below half leave it off.
  const std::vector<Case> cases = {
      {image::RGBA64Color{0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF}, false},  // every channel just below half
      {image::RGBA64Color{0x8000, 0, 0, 0xFFFF}, true},
      {image::RGBA64Color{0, 0, 0x8000, 0xFFFF}, true},
      {image::RGBA64Color{0x4000, 0x3FFF, 0x0001, 0xFFFF}, false},  // OR 0x7FFF
      {image::RGBA64Color{0x8000, 0, 0, 0}, true},                  // alpha is not looked at
      {image::NRGBAColor{0xFF, 0xFF, 0xFF, 0x7F}, false},           // premultiplied to 0x7F7F
      {image::NRGBAColor{0xFF, 0xFF, 0xFF, 0x80}, true},
      {image::GrayColor{0x80}, true},
      {image::GrayColor{0x7F}, false},
      {image::Transparent, false},
      {pixel::Bit{true}, true},
      {pixel::Bit{false}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.c.Kind()->Name << " " << std::hex << tc.c.Bits());
    EXPECT_EQ(pixel::BitModel.Convert(tc.c), image::Color(pixel::Bit{tc.on}));
    pixel::VerticalLSB img(image::Rect(0, 0, 1, 1));
    img.Set(0, 0, tc.c);
    EXPECT_EQ(img.BitAt(0, 0), tc.on);
    EXPECT_EQ(img.At(0, 0).RGBA(),
              tc.on ? (image::RGBA64Value{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}) : (image::RGBA64Value{0, 0, 0, 0xFFFF}));
  }
}

// DrawFrom must give what the plain Set/At loop gives, for every source type,
// with clipping on every side.
TEST(VerticalLSB, DrawFromEqualsGenericDraw) {
  struct Place {
    image::Rectangle r;
    image::Point sp;
  };
  const std::vector<Place> places = {
      {image::Rect(0, 0, 40, 24), {0, 0}},      // whole image
      {image::Rect(-5, -3, 50, 30), {-5, -3}},  // beyond the destination
      {image::Rect(3, 5, 30, 21), {7, 2}},      // a window, shifted source
      {image::Rect(0, 0, 40, 24), {20, 9}},     // source runs out
      {image::Rect(2, 1, 9, 6), {-4, -2}},      // source starts inside r
  };
  // The 33 x 19 source is smaller than the 40 x 24 destination and neither side is a multiple of
  // 8, so the copied area ends part-way through a page.
  for (const auto& pic : testpic::All(image::Rect(0, 0, 33, 19))) {
    for (const auto& pl : places) {
      SCOPED_TRACE(testing::Message() << pic.name << " r.Min " << pl.r.Min.X << "," << pl.r.Min.Y << " sp " << pl.sp.X
                                      << "," << pl.sp.Y);
      pixel::VerticalLSB fast(image::Rect(0, 0, 40, 24)), slow(image::Rect(0, 0, 40, 24));
      // Both start from the same non-zero pattern, so bits that drawing should leave alone would
      // show if the fast path cleared or set them.
      for (size_t i = 0; i < fast.Pix().size(); i++) fast.Pix()[i] = slow.Pix()[i] = uint8_t(i * 37);
      fast.DrawFrom(pl.r, *pic.img, pl.sp);
      image::detail::DrawGeneric(slow, pl.r, *pic.img, pl.sp);
      EXPECT_EQ(bytesOf(fast.Pix()), bytesOf(slow.Pix()));
    }
  }
}

TEST(VerticalLSB, DrawFromItselfAndAnotherVerticalImage) {
  pixel::VerticalLSB src(image::Rect(0, 0, 16, 16));
  for (size_t i = 0; i < src.Pix().size(); i++) src.Pix()[i] = uint8_t(i * 53 + 1);
  pixel::VerticalLSB a = src, b = src;
  // Source and destination overlap in one image: each pixel takes the value 2 columns left and 3
  // rows up, and the result must equal the generic loop run on an identical copy.
  a.DrawFrom(image::Rect(2, 3, 16, 16), a, {0, 0});  // overlapping, downwards
  image::detail::DrawGeneric(b, image::Rect(2, 3, 16, 16), b, {0, 0});
  EXPECT_EQ(bytesOf(a.Pix()), bytesOf(b.Pix()));

  pixel::VerticalLSB c(image::Rect(0, 0, 16, 16)), d(image::Rect(0, 0, 16, 16));
  c.DrawFrom(image::Rect(1, 2, 12, 14), src, {3, 1});
  image::detail::DrawGeneric(d, image::Rect(1, 2, 12, 14), src, {3, 1});
  EXPECT_EQ(bytesOf(c.Pix()), bytesOf(d.Pix()));
}

}  // namespace
