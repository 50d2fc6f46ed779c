/*
 * Exercises pixel::Image<T>, a packed pixel buffer whose layout follows the format's bit size.
 * 1-bit Monochrome and 12-bit RGB444BE pixels run on across row ends with no padding, while 16-
 * and 24-bit formats take whole bytes. GetPixel/SetPixel move raw format values, and Set/At move
 * image colours. Points outside the size are dropped on write and read as the zero value.
 * LimitHeight and Rescale give views over the same storage, NewImageFromBytes wraps a caller's
 * buffer of exactly the needed length, and sides above 32767 or below zero end in a panic.
 */
#include "pixel/image.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Widens an 8-bit grey to 16 bits by multiplying by 0x101, so 0x80 becomes 0x8080 and 0xFF becomes
// 0xFFFF.
constexpr image::RGBA64Value decodeGrey(uint64_t b) noexcept {
  const uint32_t v = uint32_t(b) * 0x101;
  return {v, v, v, 0xFFFF};
}
// A colour kind made only for these tests: the Color pairs this kind pointer with raw bits, here
// the grey byte.
constexpr image::ColorKind greyKind{"test.Grey8", &decodeGrey};
image::Color Grey(uint8_t v) { return image::Color(&greyKind, v); }

// Nine bits fit in two bytes because rows are not padded. Pixel (x, y) is bit x + 3y, counted from
// the top bit of byte 0, so (0, 1) is bit 3 (0x10) and (2, 2) is bit 8, the top bit of byte 1.
TEST(Image, Monochrome3x3Layout) {
  auto img = pixel::NewImage<pixel::Monochrome>(3, 3);
  ASSERT_EQ(img.RawBuffer().size(), 2u);
  EXPECT_EQ(img.Len(), 9);
  EXPECT_EQ(img.Size(), image::Pt(3, 3));
  EXPECT_EQ(img.Bounds(), image::Rect(0, 0, 3, 3));

  struct Case {
    int x, y;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {0, 0, {0x80, 0x00}}, {2, 0, {0x20, 0x00}}, {0, 1, {0x10, 0x00}}, {1, 2, {0x01, 0x00}}, {2, 2, {0x00, 0x80}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.x << "," << tc.y);
    img.Clear();
    img.SetPixel(tc.x, tc.y, pixel::Monochrome(1));
    EXPECT_EQ(bytesOf(img.RawBuffer()), tc.want);
    EXPECT_EQ(img.GetPixel(tc.x, tc.y), pixel::Monochrome(1));
    img.SetPixel(tc.x, tc.y, pixel::Monochrome(0));
    EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0, 0}));
  }

  // Filling sets whole bytes, including the seven unused bits after the ninth pixel.
  img.FillSolidColor(pixel::Monochrome(1));
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0xFF, 0xFF}));
  img.SetPixel(1, 1, pixel::Monochrome(0));
  // (1, 1) is bit 4, mask 0x08, so 0xFF becomes 0xF7.
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0xF7, 0xFF}));
  // Any non-zero value sets the bit, and a set bit reads back as 1.
  img.SetPixel(1, 1, pixel::Monochrome(2));
  EXPECT_EQ(img.GetPixel(1, 1), pixel::Monochrome(1));
  img.Clear();
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0, 0}));
}

TEST(Image, MonochromeFrameIs1024Bytes) {
  auto img = pixel::NewImage<pixel::Monochrome>(128, 64);
  EXPECT_EQ(img.RawBuffer().size(), 1024u);
  EXPECT_EQ(img.ColorModel(), pixel::MonochromeModel);
}

// Each 16-bit value lands low byte first in the buffer: 0xF800 as 00 F8 and 0x1234 as 34 12.
TEST(Image, RGB565BEIsNativeOrder) {
  auto img = pixel::NewImage<pixel::RGB565BE>(2, 1);
  img.SetPixel(0, 0, pixel::RGB565BE(0xF800));
  img.SetPixel(1, 0, pixel::RGB565BE(0x1234));
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0x00, 0xF8, 0x34, 0x12}));
  EXPECT_EQ(img.ColorModel(), pixel::RGB565BEModel);
}

TEST(Image, RGB888AndRGB555Layouts) {
  auto rgb = pixel::NewImage<pixel::RGB888>(2, 1);
  rgb.SetPixel(1, 0, pixel::RGB888{1, 2, 3});
  EXPECT_EQ(bytesOf(rgb.RawBuffer()), (Bytes{0, 0, 0, 1, 2, 3}));
  rgb.FillSolidColor(pixel::RGB888{0xA, 0xB, 0xC});
  EXPECT_EQ(bytesOf(rgb.RawBuffer()), (Bytes{0xA, 0xB, 0xC, 0xA, 0xB, 0xC}));

  auto c555 = pixel::NewImage<pixel::RGB555>(1, 2);
  c555.Set(0, 1, pixel::RGB555(0x8001));  // own format: kept bit for bit
  EXPECT_EQ(bytesOf(c555.RawBuffer()), (Bytes{0, 0, 0x01, 0x80}));
}

TEST(Image, RGB444BE3x1Layout) {
  auto img = pixel::NewImage<pixel::RGB444BE>(3, 1);
  // Three 12-bit pixels are 36 bits, rounded up to 5 bytes. Pixel 1 starts in the low nibble of
  // byte 1, so 0x123, 0x456, 0x789 pack as 12 34 56 78 9 with a zero nibble at the end.
  ASSERT_EQ(img.RawBuffer().size(), 5u);
  img.SetPixel(0, 0, pixel::RGB444BE(0x123));
  img.SetPixel(1, 0, pixel::RGB444BE(0x456));
  img.SetPixel(2, 0, pixel::RGB444BE(0x789));
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0x12, 0x34, 0x56, 0x78, 0x90}));
  EXPECT_EQ(img.GetPixel(0, 0), pixel::RGB444BE(0x123));
  EXPECT_EQ(img.GetPixel(1, 0), pixel::RGB444BE(0x456));
  EXPECT_EQ(img.GetPixel(2, 0), pixel::RGB444BE(0x789));

  // Rewriting one pixel keeps the neighbour's nibble in the shared byte, and
  // the unused top bits of a value never spill into it.
  img.SetPixel(1, 0, pixel::RGB444BE(0xFABC));
  // Only the low 12 bits ABC are stored: byte 1 keeps pixel 0's nibble 3 and takes A, and byte 2
  // becomes BC.
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0x12, 0x3A, 0xBC, 0x78, 0x90}));
  img.SetPixel(0, 0, pixel::RGB444BE(0xF000));
  EXPECT_EQ(bytesOf(img.RawBuffer()), (Bytes{0x00, 0x0A, 0xBC, 0x78, 0x90}));

  auto fresh = pixel::NewImage<pixel::RGB444BE>(3, 1);
  fresh.FillSolidColor(pixel::RGB444BE(0xABC));
  // ABC three times is nine nibbles, AB CA BC AB C, and the tenth, unused nibble stays zero.
  EXPECT_EQ(bytesOf(fresh.RawBuffer()), (Bytes{0xAB, 0xCA, 0xBC, 0xAB, 0xC0}));
  for (int x = 0; x < 3; ++x) EXPECT_EQ(fresh.GetPixel(x, 0), pixel::RGB444BE(0xABC));
  // Filling keeps only the 12 colour bits too: the top bits never reach the
  // blue nibble that shares their byte.
  fresh.FillSolidColor(pixel::RGB444BE(0xF123));
  EXPECT_EQ(bytesOf(fresh.RawBuffer()), (Bytes{0x12, 0x31, 0x23, 0x12, 0x30}));
}

// Random pixels written in random order read back as written, for every
// format, on sizes whose rows start in the middle of bytes.
template <class T>
void roundTrip(int w, int h, T (*make)(uint32_t)) {
  SCOPED_TRACE(testing::Message() << T::Kind()->Name << " " << w << "x" << h);
  auto img = pixel::NewImage<T>(w, h);
  // Mirror of the last value written to each pixel, indexed x + y * w. It starts at zero like a
  // new image, so pixels never hit must read back as zero.
  std::vector<T> want(size_t(w * h));
  std::mt19937 rng(uint32_t(w * 131 + h));
  // Four writes per pixel on average, so most pixels are overwritten and neighbours sharing a byte
  // are rewritten in varied order.
  for (int k = 0; k < 4 * w * h; ++k) {
    const int x = int(rng() % unsigned(w)), y = int(rng() % unsigned(h));
    const T v = make(rng());
    img.SetPixel(x, y, v);
    want[size_t(x + y * w)] = v;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(img.GetPixel(x, y), want[size_t(x + y * w)]) << x << "," << y;
      ASSERT_EQ(img.At(x, y), image::Color(want[size_t(x + y * w)])) << x << "," << y;
    }
  }
}

TEST(Image, EveryFormatRoundTrips) {
  // Widths 3, 5 and 17 make rows of the 1-bit and 12-bit formats start in the middle of a byte.
  for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {5, 7}, {17, 3}}) {
    // Only 0 and 1, because any non-zero Monochrome value reads back as 1.
    roundTrip<pixel::Monochrome>(w, h, [](uint32_t r) { return pixel::Monochrome(uint8_t(r & 1)); });
    // Masked to 12 bits, because the top bits of an RGB444BE value are not stored.
    roundTrip<pixel::RGB444BE>(w, h, [](uint32_t r) { return pixel::RGB444BE(uint16_t(r & 0xFFF)); });
    roundTrip<pixel::RGB555>(w, h, [](uint32_t r) { return pixel::RGB555(uint16_t(r)); });
    roundTrip<pixel::RGB565BE>(w, h, [](uint32_t r) { return pixel::RGB565BE(uint16_t(r)); });
    roundTrip<pixel::RGB888>(w, h, [](uint32_t r) {
      return pixel::RGB888{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)};
    });
  }
}

// Set goes through the format's conversion and then stores like SetPixel.
TEST(Image, SetConvertsLikeFromColor) {
  auto mono = pixel::NewImage<pixel::Monochrome>(2, 1);
  // Grey(129) decodes to 0x8181 and Grey(128) to 0x8080; the Monochrome conversion turns the first
  // on and the second off.
  mono.Set(0, 0, Grey(129));
  mono.Set(1, 0, Grey(128));
  EXPECT_EQ(mono.GetPixel(0, 0), pixel::Monochrome(1));
  EXPECT_EQ(mono.GetPixel(1, 0), pixel::Monochrome(0));
  // Over an all-on image the off colour must clear the bit, not merely leave it as it was.
  mono.FillSolidColor(pixel::Monochrome(1));
  mono.Set(0, 0, Grey(128));
  EXPECT_EQ(mono.GetPixel(0, 0), pixel::Monochrome(0));

  auto rgb = pixel::NewImage<pixel::RGB565BE>(4, 4);
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) {
    const image::Color c = Grey(uint8_t(rng()));
    const int x = int(rng() % 4), y = int(rng() % 4);
    rgb.Set(x, y, c);
    ASSERT_EQ(rgb.GetPixel(x, y), pixel::FromColor<pixel::RGB565BE>(c));
  }
}

TEST(Image, OutsidePointsAreIgnored) {
  auto img = pixel::NewImage<pixel::RGB565BE>(4, 3);
  img.FillSolidColor(pixel::RGB565BE(0x1111));
  const Bytes before = bytesOf(img.RawBuffer());
  const std::vector<image::Point> outside = {{-1, 0},  {4, 0}, {0, 3},      {0, -1},
                                             {-1, -1}, {4, 3}, {100000, 0}, {INT32_MIN, 0}};
  for (auto p : outside) {
    img.Set(p.X, p.Y, pixel::RGB565BE(0xFFFF));
    img.SetPixel(p.X, p.Y, pixel::RGB565BE(0xFFFF));
    EXPECT_EQ(img.GetPixel(p.X, p.Y), pixel::RGB565BE(0)) << p.X << "," << p.Y;
    EXPECT_EQ(img.At(p.X, p.Y), image::Color(pixel::RGB565BE(0)));
  }
  EXPECT_EQ(bytesOf(img.RawBuffer()), before);

  auto mono = pixel::NewImage<pixel::Monochrome>(3, 3);
  mono.FillSolidColor(pixel::Monochrome(1));
  const image::Color off = mono.At(-1, 0);
  // The off value read outside is fully transparent black: its RGBA is all zero, alpha included.
  EXPECT_EQ(off, image::Color(pixel::Monochrome(0)));
  EXPECT_EQ(off.RGBA(), (image::RGBA64Value{0, 0, 0, 0}));
  mono.SetPixel(3, 0, pixel::Monochrome(0));  // would be pixel (0, 1) without the range check
  // For (3, 0) the bit index x + 3y is 3, the same bit as (0, 1), which must stay set.
  EXPECT_EQ(mono.GetPixel(0, 1), pixel::Monochrome(1));
}

TEST(Image, FillSolidColorCoversEveryPixel) {
  auto img = pixel::NewImage<pixel::RGB565BE>(7, 5);
  img.FillSolidColor(pixel::RGB565BE(0xBEEF));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(img.GetPixel(x, y), pixel::RGB565BE(0xBEEF));
  // 15 pixels of 12 bits are 180 bits, 23 bytes. The last pixel starts at byte 21, so byte 22
  // holds only its final nibble 3.
  auto odd = pixel::NewImage<pixel::RGB444BE>(5, 3);
  odd.FillSolidColor(pixel::RGB444BE(0x9F3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(odd.GetPixel(x, y), pixel::RGB444BE(0x9F3));
  EXPECT_EQ(odd.RawBuffer().back(), 0x30);  // 15 pixels: the last byte holds one nibble
}

TEST(Image, SizeLimits) {
  auto wide = pixel::NewImage<pixel::Monochrome>(32767, 1);
  // 32767 bits round up to 4096 bytes; the last pixel, 32766, is bit 6 of byte 4095, which is
  // 0x02.
  EXPECT_EQ(wide.RawBuffer().size(), 4096u);
  wide.SetPixel(32766, 0, pixel::Monochrome(1));
  EXPECT_EQ(wide.RawBuffer()[4095], 0x02);

  // One past the largest side and a negative side fail in both constructors, each with its own
  // panic text.
  for (auto [w, h] : {std::pair{32768, 1}, {-1, 1}, {1, 32768}, {1, -1}}) {
    EXPECT_DEATH(pixel::NewImage<pixel::Monochrome>(w, h), "^panic: NewImage: width/height out of bounds");
    Bytes none;
    EXPECT_DEATH(pixel::NewImageFromBytes<pixel::Monochrome>(w, h, none),
                 "^panic: NewImageFromBytes: width/height out of bounds");
  }
}

TEST(Image, FromBytesWantsExactLengthAndSharesIt) {
  // 240 x 240 pixels at 2 bytes each is 115200 bytes; one byte short, one byte over or an empty
  // buffer must abort.
  for (size_t n : {115199u, 115201u, 0u}) {
    Bytes data(n);
    EXPECT_DEATH(pixel::NewImageFromBytes<pixel::RGB565BE>(240, 240, data),
                 "^panic: NewImageFromBytes: data slice size mismatch");
  }
  Bytes frame(115200);
  auto img = pixel::NewImageFromBytes<pixel::RGB565BE>(240, 240, frame);
  // The image works on the caller's buffer, not a copy, so writes show through in both directions.
  EXPECT_EQ(img.RawBuffer().data(), frame.data());
  img.SetPixel(1, 0, pixel::RGB565BE(0xF800));
  // Pixel 1 occupies bytes 2 and 3, and 0xF800 stored low byte first puts 0xF8 in byte 3.
  EXPECT_EQ(frame[3], 0xF8);
  frame[0] = 0x1F;
  EXPECT_EQ(img.GetPixel(0, 0), pixel::RGB565BE(0x001F));

  Bytes three(3);
  // A 3 x 3 monochrome image needs 2 bytes because nine bits round up, so three bytes are refused.
  EXPECT_DEATH(pixel::NewImageFromBytes<pixel::Monochrome>(3, 3, three),
               "^panic: NewImageFromBytes: data slice size mismatch");
  Bytes two(2);
  auto mono = pixel::NewImageFromBytes<pixel::Monochrome>(3, 3, two);
  mono.SetPixel(2, 2, pixel::Monochrome(1));
  // (2, 2) is bit 8, the top bit of the second byte.
  EXPECT_EQ(two[1], 0x80);
}

TEST(Image, LimitHeightView) {
  auto img = pixel::NewImage<pixel::RGB565BE>(10, 4);
  // A view of height h starts at the parent's first byte and covers 10 * h * 2 bytes; heights 0
  // and 4 are both allowed.
  for (int h : {4, 0, 2}) {
    auto v = img.LimitHeight(h);
    EXPECT_EQ(v.Size(), image::Pt(10, h));
    EXPECT_EQ(v.RawBuffer().size(), size_t(10 * h * 2));
    EXPECT_EQ(v.RawBuffer().data(), img.RawBuffer().data());
  }
  auto top = img.LimitHeight(2);
  top.SetPixel(9, 1, pixel::RGB565BE(0xAAAA));
  EXPECT_EQ(img.GetPixel(9, 1), pixel::RGB565BE(0xAAAA));
  // Row 2 exists in the parent but not in the view, so the write is dropped.
  top.SetPixel(0, 2, pixel::RGB565BE(0xAAAA));  // outside the view
  EXPECT_EQ(img.GetPixel(0, 2), pixel::RGB565BE(0));
  EXPECT_DEATH(img.LimitHeight(5), "^panic: Image.LimitHeight: out of bounds");
  EXPECT_DEATH(img.LimitHeight(-1), "^panic: Image.LimitHeight: out of bounds");
}

TEST(Image, RescaleView) {
  // Rescale reads the same storage with a new width and height, allowed while their product is at
  // most the 480 pixels the image holds.
  auto line = pixel::NewImage<pixel::RGB565BE>(240, 2);
  for (int k : {0, 1, 100, 480}) {
    auto v = line.Rescale(k, 1);
    EXPECT_EQ(v.RawBuffer().size(), size_t(k * 2));
    EXPECT_EQ(v.Len(), k);
  }
  auto flat = line.Rescale(480, 1);
  flat.SetPixel(240, 0, pixel::RGB565BE(0x0F0F));
  // In the 480 x 1 view, pixel 240 is the first pixel of the parent's second row.
  EXPECT_EQ(line.GetPixel(0, 1), pixel::RGB565BE(0x0F0F));
  EXPECT_EQ(line.Rescale(16, 30).Size(), image::Pt(16, 30));
  EXPECT_DEATH(line.Rescale(481, 1), "^panic: Image.Rescale size out of bounds");
  EXPECT_DEATH(line.Rescale(241, 2), "^panic: Image.Rescale size out of bounds");
}

TEST(Image, RescaleRefusesImpossibleSides) {
  // Within the pixel count, but not a possible image side.
  auto big = pixel::NewImage<pixel::Monochrome>(32767, 2);
  // 65534 equals the 32767 x 2 pixel count but is over the 32767 side limit; -1 x -1 gives a
  // product of 1 from negative sides.
  EXPECT_DEATH(big.Rescale(65534, 1), "^panic: Image.Rescale size out of bounds");
  EXPECT_DEATH(big.Rescale(-1, -1), "^panic: Image.Rescale size out of bounds");
}

TEST(Image, StorageOutlivesTheImageThatMadeIt) {
  pixel::Image<pixel::Monochrome> view;
  {
    auto img = pixel::NewImage<pixel::Monochrome>(16, 16);
    img.SetPixel(3, 3, pixel::Monochrome(1));
    view = img.LimitHeight(8);
  }
  // The view still reads the pixel after img is destroyed, so the storage lives as long as any
  // image that uses it.
  EXPECT_EQ(view.GetPixel(3, 3), pixel::Monochrome(1));
  view.FillSolidColor(pixel::Monochrome(1));
  EXPECT_EQ(view.RawBuffer().size(), 16u);
}

TEST(Image, ZeroPixelImages) {
  // For empty sizes every fill, clear and write does nothing, reads give the zero value, and views
  // and the wrapping of an empty buffer are allowed.
  for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto mono = pixel::NewImage<pixel::Monochrome>(w, h);
    auto c444 = pixel::NewImage<pixel::RGB444BE>(w, h);
    auto c565 = pixel::NewImage<pixel::RGB565BE>(w, h);
    EXPECT_EQ(mono.Len(), 0);
    EXPECT_TRUE(mono.RawBuffer().empty());
    EXPECT_TRUE(c444.RawBuffer().empty());
    mono.FillSolidColor(pixel::Monochrome(1));
    c444.FillSolidColor(pixel::RGB444BE(0xABC));
    c565.FillSolidColor(pixel::RGB565BE(0xFFFF));
    c565.Clear();
    mono.Set(0, 0, Grey(255));
    c565.SetPixel(0, 0, pixel::RGB565BE(1));
    EXPECT_EQ(mono.GetPixel(0, 0), pixel::Monochrome(0));
    EXPECT_EQ(c565.At(0, 0), image::Color(pixel::RGB565BE(0)));
    EXPECT_TRUE(c565.LimitHeight(0).RawBuffer().empty());
    EXPECT_TRUE(c565.Rescale(0, 0).RawBuffer().empty());
    Bytes none;
    auto wrapped = pixel::NewImageFromBytes<pixel::RGB888>(w, h, none);
    wrapped.FillSolidColor(pixel::RGB888{1, 2, 3});
    EXPECT_TRUE(wrapped.RawBuffer().empty());
  }
  pixel::Image<pixel::RGB565BE> empty;
  empty.FillSolidColor(pixel::RGB565BE(1));
  EXPECT_EQ(empty.Bounds(), image::Rectangle{});
}

// A format with a bit size that has no layout: the image can be made, but its
// pixels can neither be read nor written.
struct Nibble {
  uint8_t V = 0;
  static constexpr int BitsPerPixel() { return 4; }
  static constexpr image::RGBA64Value decode(uint64_t) noexcept { return {}; }
  static constexpr image::ColorKind kind{"test.Nibble", &decode};
  static constexpr const image::ColorKind* Kind() { return &kind; }
  static constexpr Nibble FromBits(uint64_t b) { return {uint8_t(b)}; }
  constexpr uint64_t Bits() const { return V; }
};

TEST(Image, OddBitSizesAbort) {
  auto img = pixel::NewImage<Nibble>(3, 3);
  // 9 pixels of 4 bits are 36 bits, 5 bytes, so allocation works from the bit size alone.
  EXPECT_EQ(img.RawBuffer().size(), 5u);
  EXPECT_DEATH(img.GetPixel(1, 1), "^panic: todo: Image.Get for odd bits per pixel");
  EXPECT_DEATH(img.SetPixel(1, 1, Nibble{1}), "^panic: todo: setPixel for odd bits per pixel");
  EXPECT_DEATH(img.FillSolidColor(Nibble{1}), "^panic: todo: setPixel for odd bits per pixel");
  // Set of a colour does nothing for a type outside the five formats.
  img.Set(1, 1, Grey(255));
  // (5, 5) is outside the 3 x 3 image, so the range check returns zero before the unsupported read
  // is reached.
  EXPECT_EQ(img.GetPixel(5, 5).V, 0);
}

}  // namespace
