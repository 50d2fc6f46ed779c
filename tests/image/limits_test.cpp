// Decoding a part of a picture within a memory bound: what is kept equals the
// same part of the whole picture, rows below it are not read, and the format
// libraries' own memory counts against the bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/decode.h"
#include "image/generate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fixture(const std::string& name) {
  const char* dir = std::getenv("SONDRIL_TESTDATA");
  std::ifstream in(std::string(dir != nullptr ? dir : "tests/data") + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

image::Limits keep(image::Rectangle r, size_t maxBytes = image::Limits{}.MaxBytes) {
  image::Limits l;
  l.Keep = r;
  l.MaxBytes = maxBytes;
  return l;
}

// Every kind of file the decoders take, with pixels that differ from their
// neighbours: chroma smoothing and interlace passes would show a misplaced or
// recomputed pixel.
TEST(DecodePart, KeepsThePixelsOfTheWholePicture) {
  using generate::Noise;
  const struct {
    std::string name;
    Bytes data;
  } pictures[] = {
      {"rgba16.png", fixture("rgba16.png")},
      {"gray2.png", fixture("gray2.png")},
      {"palette-trns.png", fixture("palette-trns.png")},
      {"interlaced.png", fixture("interlaced.png")},
      {"cmyk.jpg", fixture("cmyk.jpg")},
      {"transparent.gif", fixture("transparent.gif")},
      {"interlaced.gif", fixture("interlaced.gif")},
      {"rgb8 png", generate::PNG(150, 70, PNG_COLOR_TYPE_RGB, 8, false, Noise(450))},
      {"rgba16 png, interlaced", generate::PNG(150, 70, PNG_COLOR_TYPE_RGBA, 16, true, Noise(1200))},
      {"palette 4-bit png, interlaced", generate::PNG(151, 69, PNG_COLOR_TYPE_PALETTE, 4, true, Noise(76))},
      {"colour jpeg", generate::JPEG(150, 70, 3, false, Noise(450))},
      {"colour jpeg, progressive", generate::JPEG(150, 70, 3, true, Noise(450))},
      {"grey jpeg", generate::JPEG(150, 70, 1, false, Noise(150))},
  };
  const image::Rectangle parts[] = {
      image::Rect(0, 0, 1, 1),       image::Rect(0, 0, 37, 13),     image::Rect(5, 3, 41, 29),
      image::Rect(50, 10, 150, 60),  image::Rect(99, 0, 150, 70),   image::Rect(-5, -5, 3, 3),
      image::Rect(0, 0, 1000, 1000), image::Rect(2000, 0, 2100, 5), image::Rect(0, 0, 38, 13),
      image::Rect(16, 0, 48, 8),     image::Rect(33, 17, 64, 40),
  };
  for (const auto& p : pictures) {
    auto whole = image::Decode(p.data);
    ASSERT_TRUE(whole) << p.name << ": " << whole.error().Message();
    const image::Image& w = *whole->Picture;
    EXPECT_EQ(whole->Full, w.Bounds()) << p.name;
    for (const image::Rectangle& r : parts) {
      SCOPED_TRACE(p.name + " kept " + std::to_string(r.Min.X) + "," + std::to_string(r.Min.Y) + "-" +
                   std::to_string(r.Max.X) + "," + std::to_string(r.Max.Y));
      auto part = image::Decode(p.data, keep(r));
      ASSERT_TRUE(part) << part.error().Message();
      const image::Image& k = *part->Picture;
      EXPECT_EQ(part->Full, w.Bounds());
      ASSERT_EQ(k.Bounds(), w.Bounds().Intersect(r));
      EXPECT_EQ(typeid(k), typeid(w));
      for (int y = k.Bounds().Min.Y; y < k.Bounds().Max.Y; y++) {
        for (int x = k.Bounds().Min.X; x < k.Bounds().Max.X; x++) {
          ASSERT_EQ(k.At(x, y), w.At(x, y)) << x << "," << y;
        }
      }
    }
  }
}

// A file cut off below the kept rows still gives them; an interlaced one
// does not, as its earlier passes reach the bottom of the picture.
TEST(DecodePart, RowsBelowTheKeptPartAreNotRead) {
  using generate::Noise;
  const struct {
    const char* name;
    Bytes data;
    bool readsToTheEnd;
  } pictures[] = {
      {"png", generate::PNG(200, 200, PNG_COLOR_TYPE_RGB, 8, false, Noise(600)), false},
      {"jpeg", generate::JPEG(200, 200, 3, false, Noise(600)), false},
      {"grey jpeg", generate::JPEG(200, 200, 1, false, Noise(200)), false},
      {"interlaced png", generate::PNG(200, 200, PNG_COLOR_TYPE_RGB, 8, true, Noise(600)), true},
      {"progressive jpeg", generate::JPEG(200, 200, 3, true, Noise(600)), true},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    const Bytes cut(p.data.begin(), p.data.begin() + std::ptrdiff_t(p.data.size() / 2));
    auto whole = image::Decode(p.data);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(image::Decode(cut));
    auto top = image::Decode(cut, keep(image::Rect(0, 0, 200, 16)));
    if (p.readsToTheEnd) {
      ASSERT_FALSE(top);
      EXPECT_NE(top.error().Message().find("unexpected EOF"), std::string::npos) << top.error().Message();
      continue;
    }
    ASSERT_TRUE(top) << top.error().Message();
    ASSERT_EQ(top->Picture->Bounds(), image::Rect(0, 0, 200, 16));
    for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 200; x++) ASSERT_EQ(top->Picture->At(x, y), whole->Picture->At(x, y)) << x << "," << y;
    }
  }
}

// The bound holds the kept pixels and the libraries' working memory together:
// a progressive JPEG keeps the coefficients of the whole picture while it is
// decoded, and libpng works on whole rows of the file.
TEST(DecodePart, TheLibrariesWorkingMemoryCountsAgainstTheBound) {
  using generate::Noise;
  const image::Rectangle corner = image::Rect(0, 0, 16, 16);
  // 512 x 512 in 4:2:0: 786,432 bytes of coefficients.
  const Bytes progressive = generate::JPEG(512, 512, 3, true, Noise(1536));
  const Bytes baseline = generate::JPEG(512, 512, 3, false, Noise(1536));
  EXPECT_EQ(image::Decode(progressive, keep(corner, 512 << 10)).error().Message(),
            "jpeg: picture of 512 x 512 pixels needs more than 524288 bytes to decode");
  EXPECT_TRUE(image::Decode(progressive, keep(corner, 2 << 20)));
  EXPECT_TRUE(image::Decode(baseline, keep(corner, 512 << 10)));

  // Rows of 160,000 bytes, which libpng holds twice.
  const Bytes wide = generate::PNG(20000, 4, PNG_COLOR_TYPE_RGBA, 16, false, generate::Constant(160000, 7));
  EXPECT_EQ(image::Decode(wide, keep(corner, 256 << 10)).error().Message(),
            "png: picture of 20000 x 4 pixels needs more than 262144 bytes to decode");
  EXPECT_TRUE(image::Decode(wide, keep(corner, 1 << 20)));

  // The kept pixels alone: 16 x 16 of 8 bytes each is 2,048.
  const Bytes small = generate::PNG(16, 16, PNG_COLOR_TYPE_RGBA, 16, false, Noise(128));
  EXPECT_EQ(image::Decode(small, keep(corner, 2000)).error().Message(),
            "png: picture of 16 x 16 pixels needs more than 2000 bytes to decode");
}

// A picture wanted at a smaller size is decoded at 1/2, 1/4 or 1/8 of its
// own: a 3000 x 3000 progressive cover in 4:2:0 needs 63 MB at full size (its
// coefficients and its pixels) and fits 48 MiB at 1/8.
TEST(DecodeFit, AJPEGIsScaledDownToTheSizeWanted) {
  const Bytes cover = generate::JPEG(3000, 3000, 3, true, generate::Constant(9000, 200));
  image::Limits limits;
  limits.MaxBytes = size_t(48) << 20;
  EXPECT_EQ(image::Decode(cover, limits).error().Message(),
            "jpeg: picture of 3000 x 3000 pixels needs more than 50331648 bytes to decode");
  struct {
    image::Point fit;
    int side;  // of the picture decoded
  } cases[] = {
      {{240, 240}, 375},     // 1/8
      {{400, 300}, 750},     // 1/4: 1/8 would be narrower than 400
      {{1000, 1000}, 1500},  // 1/2
      {{2000, 10}, 3000},    // whole
  };
  limits.MaxBytes = size_t(128) << 20;
  for (const auto& c : cases) {
    limits.Fit = c.fit;
    auto d = image::Decode(cover, limits);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->Full, image::Rect(0, 0, c.side, c.side)) << c.fit.X;
    EXPECT_EQ(d->Picture->Bounds(), d->Full);
    EXPECT_NEAR(int(d->Picture->At(c.side / 2, c.side / 2).RGBA().R >> 8), 200, 2) << c.fit.X;
  }
  limits.MaxBytes = size_t(48) << 20;
  limits.Fit = {240, 240};
  EXPECT_TRUE(image::Decode(cover, limits));
  // A part asked for is decoded at the picture's own size.
  limits.Fit = {240, 240};
  limits.Keep = image::Rect(0, 0, 16, 16);
  auto part = image::Decode(cover, limits);
  ASSERT_TRUE(part) << part.error().Message();
  EXPECT_EQ(part->Full, image::Rect(0, 0, 3000, 3000));
}

}  // namespace
