// The row-major 1-bit image and the luminance reduction behind it.
#include <gtest/gtest.h>

#include "image/color.h"
#include "pixel/gray.h"

namespace {

using image::Color;
using image::RGBA64Color;
using pixel::Monochrome;

constexpr Color Grey(uint16_t v) { return RGBA64Color{v, v, v, 0xFFFF}; }
constexpr Color White = RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
constexpr Color Black = RGBA64Color{0, 0, 0, 0xFFFF};

struct GrayCase {
  const char* name;
  Color c;
  uint8_t n;
  uint16_t want;
};

// The expected values read as the top n bits of a 16-bit luminance: white gives 15 for n 4 and
// 0xFFFF for n 16, and for n 1 the cut lies between 0x7FFF and 0x8000.
TEST(ToGrayBits, Table) {
  const GrayCase cases[] = {
      {"n 0", White, 0, 0},
      {"white n 1", White, 1, 1},
      {"white n 4", White, 4, 15},
      {"white n 16", White, 16, 0xFFFF},
      {"n above 16 counts as 16", White, 20, 0xFFFF},
      {"black n 16", Black, 16, 0},
      {"grey 0x8000 is on", Grey(0x8000), 1, 1},
      {"grey 0x7fff is off", Grey(0x7FFF), 1, 0},
      {"transparent off pixel", Monochrome(0), 1, 0},
      {"monochrome 2 is white", Monochrome(2), 8, 255},
      // (19595 * 0xFFFF + 0x8000) >> 24 and the same for green and blue.
      {"red weight", RGBA64Color{0xFFFF, 0, 0, 0xFFFF}, 8, 76},
      {"green weight", RGBA64Color{0, 0xFFFF, 0, 0xFFFF}, 8, 150},
      {"blue weight", RGBA64Color{0, 0, 0xFFFF, 0xFFFF}, 8, 29},
      {"alpha ignored", RGBA64Color{0x8000, 0x8000, 0x8000, 0x8000}, 1, 1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(pixel::ToGrayBits(tc.c, tc.n), tc.want) << tc.name;
  }
}

// Stride is the width divided by 8 with the remainder dropped. The buffer length is width times
// height in bits divided by 8, also truncated, so a 4x4 image has stride 0 but 2 bytes.
TEST(NewMonochromeImage, GeometryTruncates) {
  struct Case {
    image::Rectangle r;
    int stride;
    size_t len;
  };
  const Case cases[] = {
      {image::Rect(0, 0, 256, 32), 32, 1024},
      {image::Rect(0, 0, 10, 3), 1, 3},
      {image::Rect(0, 0, 4, 4), 0, 2},
      {image::Rect(0, 0, 0, 0), 0, 0},
  };
  for (const auto& tc : cases) {
    auto img = pixel::NewMonochromeImage(tc.r);
    EXPECT_EQ(img->Rect, tc.r);
    EXPECT_EQ(img->Bounds(), tc.r);
    EXPECT_EQ(img->Stride, tc.stride);
    EXPECT_EQ(img->Pix, std::vector<uint8_t>(tc.len, 0));
  }
}

// Min.X 8 above Max.X 0 gives a negative width, which must end the process with this panic text.
TEST(NewMonochromeImage, NegativeSizeAborts) {
  EXPECT_DEATH(pixel::NewMonochromeImage(image::Rectangle{{8, 0}, {0, 1}}), "panic: pixel.NewMonochromeImage");
}

// The byte index is y times stride plus x / 8, and the bit is 0x80 shifted right by x % 8: (9, 1)
// with stride 32 lands in byte 33 as 0x40.
TEST(MonochromeImage, BitsAreRowMajorMSBFirst) {
  auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 256, 32));
  img->Set(0, 0, White);
  img->Set(9, 1, White);
  std::vector<uint8_t> want(1024, 0);
  want[0] = 0x80;
  want[33] = 0x40;
  EXPECT_EQ(img->Pix, want);
  EXPECT_EQ(img->At(0, 0), Color(Monochrome(1)));
  EXPECT_EQ(img->At(9, 1), Color(Monochrome(1)));
  EXPECT_EQ(img->At(8, 1), Color(Monochrome(0)));
  EXPECT_EQ(img->At(255, 31), Color(Monochrome(0)));
}

TEST(MonochromeImage, SetThreshold) {
  struct Case {
    const char* name;
    Color c;
    bool on;
  };
  const Case cases[] = {
      {"opaque white", White, true},
      {"opaque black", Black, false},
      {"transparent off", Monochrome(0), false},
      {"monochrome on", Monochrome(1), true},
      {"grey 0x8000", Grey(0x8000), true},
      {"grey 0x7fff", Grey(0x7FFF), false},
  };
  for (const auto& tc : cases) {
    // Each colour is written over an all-off and an all-on buffer, so both setting and clearing
    // are seen and any change to a neighbouring bit would show.
    for (uint8_t before : {uint8_t(0x00), uint8_t(0xFF)}) {
      auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 16, 2));
      img->Pix.assign(img->Pix.size(), before);
      img->Set(12, 1, tc.c);
      std::vector<uint8_t> want(4, before);
      // (12, 1) with stride 2 is byte 2 + 12 / 8 = 3, bit 0x80 >> 4 = 0x08; no other byte or bit
      // may change.
      want[3] = tc.on ? uint8_t(before | 0x08) : uint8_t(before & ~0x08);
      EXPECT_EQ(img->Pix, want) << tc.name << " over " << int(before);
    }
  }
}

TEST(MonochromeImage, OutsideIsOffAndIgnored) {
  auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 256, 32));
  // The buffer is all ones, so an out-of-range Set of black that reached memory would clear a bit,
  // and an At that read memory would return on.
  img->Pix.assign(img->Pix.size(), 0xFF);
  for (auto [x, y] : {std::pair{256, 0}, {-1, 0}, {0, 32}, {0, -1}}) {
    EXPECT_EQ(img->At(x, y), Color(Monochrome(0))) << x << "," << y;
    img->Set(x, y, Black);
  }
  EXPECT_EQ(img->Pix, std::vector<uint8_t>(1024, 0xFF));
}

// A width that is not a multiple of 8 leaves the last columns without
// storage: they must neither spill into the next row nor past the buffer.
TEST(MonochromeImage, ColumnsBeyondTheStrideAreNotStored) {
  // Width 10 gives stride 1 and 2 bytes. By the stride formula, (9, 0) would fall in byte 1, which
  // is row 1's byte, and (8, 1) would fall in byte 2, past the end.
  auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 10, 2));
  ASSERT_EQ(img->Pix.size(), 2u);
  img->Set(9, 0, White);
  img->Set(8, 1, White);
  EXPECT_EQ(img->Pix, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(img->At(9, 0), Color(Monochrome(0)));
  // Column 7 is the last stored one: row 1, byte 1, lowest bit 0x01.
  img->Set(7, 1, White);
  EXPECT_EQ(img->Pix, (std::vector<uint8_t>{0x00, 0x01}));
}

TEST(MonochromeImage, CornerAwayFromOrigin) {
  // Coordinates count from Rect.Min. With 16 wide and stride 2, (23, 3) is local (15, 1), byte 3,
  // bit 0x01, and (8, 2) is byte 0, bit 0x80.
  auto img = pixel::NewMonochromeImage(image::Rect(8, 2, 24, 4));
  ASSERT_EQ(img->Pix.size(), 4u);
  img->Set(8, 2, White);
  img->Set(23, 3, White);
  EXPECT_EQ(img->Pix, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(img->At(23, 3), Color(Monochrome(1)));
  EXPECT_EQ(img->At(7, 2), Color(Monochrome(0)));
}

TEST(MonochromeImage, ColorModelUsesTheSetThreshold) {
  auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 8, 1));
  // The model converts with the same cut as Set, and a colour already of the Monochrome kind
  // passes through with its value, 2 included.
  const image::Model m = img->ColorModel();
  EXPECT_EQ(m.Convert(Grey(0x8000)), Color(Monochrome(1)));
  EXPECT_EQ(m.Convert(Grey(0x7FFF)), Color(Monochrome(0)));
  // 0x8080 is off under the Monochrome sum threshold, on under this one.
  EXPECT_EQ(m.Convert(Grey(0x8080)), Color(Monochrome(1)));
  EXPECT_EQ(m.Convert(Monochrome(2)), Color(Monochrome(2)));
}

TEST(MonochromeImage, ClearTurnsEverythingOff) {
  auto img = pixel::NewMonochromeImage(image::Rect(0, 0, 24, 3));
  img->Pix.assign(img->Pix.size(), 0xA5);
  img->Clear();
  EXPECT_EQ(img->Pix, std::vector<uint8_t>(9, 0));
}

}  // namespace
