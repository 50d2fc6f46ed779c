/*
 * Checks image::Draw and image::ForEachRGBA64 against slower reference paths. Draw's per-type fast
 * paths are compared byte for byte with detail::DrawGeneric for every pairing of destination and
 * source type. The pixels are random but come from fixed seeds, so each run sees the same data. A
 * Recorder drawable captures each Set call to check clipping and the colours passed.
 * Self-overlapping draws check that source pixels are read before they are overwritten, and
 * ForEachRGBA64 is compared with the same image behind testimage::Wrapped.
 */
#include "image/draw.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "image/wrapped.h"

namespace {

using image::Rect;

template <class Img>
void fillRandom(Img& img, std::mt19937& rng) {
  // Each random value is cut to the element width of Img, so 8-bit and 16-bit images both get
  // full-range values.
  for (auto& v : img.Pix) v = static_cast<typename Img::Element>(rng());
  // Some fully transparent and fully opaque pixels, which take their own branches.
  if constexpr (Img::kChannels == 4) {
    // With four elements per pixel, index 3 stepping by 20 hits the fourth element of every fifth
    // pixel. Index 7 stepping by 28 hits the fourth element of pixel 1 and of every seventh pixel
    // after it.
    for (size_t i = 3; i < img.Pix.size(); i += 4 * 5) img.Pix[i] = 0;
    for (size_t i = 7; i < img.Pix.size(); i += 4 * 7) img.Pix[i] = static_cast<typename Img::Element>(~0u);
  }
}

image::Color randomColor(std::mt19937& rng) {
  // This mixes four colour types so the palettes hold varied kinds of colour. Case 1 turns a
  // non-premultiplied 16-bit colour into RGBA64 through its RGBA() value.
  switch (rng() % 4) {
    case 0: return image::NRGBAColor{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    case 1:
      return image::RGBA64Color::From(
          image::NRGBA64Color{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())}.RGBA());
    case 2: return image::GrayColor{uint8_t(rng())};
    default: return image::NRGBA64Color{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
  }
}

template <class Img>
Img makeSource(std::mt19937& rng) {
  // The source spans x -3..17 and y 2..15, so it does not start at the origin.
  Img src(Rect(-3, 2, 17, 15));
  fillRandom(src, rng);
  return src;
}

template <>
image::Paletted makeSource<image::Paletted>(std::mt19937& rng) {
  std::vector<image::Color> palette;
  for (int i = 0; i < 200; i++) palette.push_back(randomColor(rng));  // indexes past 200 read as transparent
  image::Paletted src(Rect(-3, 2, 17, 15), std::move(palette));
  // Each index is random in 0..255, so many of them fall past the 200 palette entries.
  for (auto& v : src.Pix) v = uint8_t(rng());
  return src;
}

// Every fast path must give the bytes the plain Set/At loop gives.
template <class D, class S>
void checkFastPath() {
  std::mt19937 rng(42);
  S src = makeSource<S>(rng);
  D a(Rect(0, 0, 16, 12));
  fillRandom(a, rng);
  // b starts as a copy of a, so the two drawing paths write into identical pixels.
  D b = a;
  // r sticks out of dst on the left and bottom, and of src on the right.
  const image::Rectangle r = Rect(-2, 1, 14, 20);
  const image::Point sp{0, 3};
  image::Draw(a, r, src, sp);
  image::detail::DrawGeneric(b, r, src, sp);
  EXPECT_EQ(a.Pix, b.Pix) << typeid(D).name() << " <- " << typeid(S).name();
  D untouched(Rect(0, 0, 16, 12));
  EXPECT_NE(a.Pix, untouched.Pix);
}

template <class D, class... S>
void checkDestination() {
  (checkFastPath<D, S>(), ...);
}

TEST(Draw, FastPathsEqualGenericBitForBit) {
  using namespace image;
  // Each of the six destination types is tested against seven source types. Paletted appears only
  // as a source.
  checkDestination<RGBA, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
  checkDestination<RGBA64, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
  checkDestination<NRGBA, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
  checkDestination<NRGBA64, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
  checkDestination<Gray, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
  checkDestination<Gray16, RGBA, RGBA64, NRGBA, NRGBA64, Gray, Gray16, Paletted>();
}

// A drawable that is none of the concrete types: records every Set.
class Recorder : public image::Drawable {
 public:
  // At always returns Transparent, so only the calls to Set show what Draw did.
  explicit Recorder(image::Rectangle b) : b_(b) {}
  image::Rectangle Bounds() const override { return b_; }
  image::Model ColorModel() const override { return image::RGBA64Model; }
  image::Color At(int, int) const override { return image::Transparent; }
  void Set(int x, int y, image::Color c) override { sets.emplace_back(x, y, c); }
  // The points set and their colours, kept in the order of the calls.
  std::vector<std::tuple<int, int, image::Color>> sets;

 private:
  image::Rectangle b_;
};

TEST(Draw, ClipsToBothImagesAndSetsEveryCoveredPointWithTheSourceColour) {
  image::NRGBA src(Rect(10, 10, 14, 13));
  for (int y = 10; y < 13; y++)
    for (int x = 10; x < 14; x++) src.Set(x, y, image::NRGBAColor{uint8_t(x), uint8_t(y), 0, 0x80});
  Recorder dst(Rect(0, 0, 3, 10));
  // r (-1,-1)-(5,5) from (9,9): dst cuts it to (0,0)-(3,5); src, placed at
  // (-10,-10)-(4,3), cuts it to (0,0)-(3,3), read from (10,10) on.
  image::Draw(dst, Rect(-1, -1, 5, 5), src, {9, 9});
  std::set<std::pair<int, int>> points;
  for (auto& [x, y, c] : dst.sets) {
    points.emplace(x, y);
    EXPECT_EQ(c, src.At(x + 10, y + 10));  // the source colour itself, of its own type
  }
  std::set<std::pair<int, int>> want;
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) want.emplace(x, y);
  EXPECT_EQ(points, want);
  // Exactly nine calls for nine points, so no point is set twice.
  EXPECT_EQ(dst.sets.size(), 9u);

  Recorder none(Rect(0, 0, 3, 3));
  // sp (20,20) places the source at (-10,-10)-(-6,-7), which misses dst completely, so nothing may
  // be set.
  image::Draw(none, Rect(0, 0, 3, 3), src, {20, 20});
  EXPECT_TRUE(none.sets.empty());
}

TEST(Draw, OverlappingCopyWithinOneImageReadsBeforeWriting) {
  image::Gray img(Rect(0, 0, 5, 3));
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) img.SetPixel(x, y, image::GrayColor{uint8_t(10 * y + x)});
  image::Gray want = img;
  // Shift everything one right and one down.
  image::Draw(img, Rect(1, 1, 5, 3), img, {0, 0});
  for (int y = 1; y < 3; y++)
    for (int x = 1; x < 5; x++) EXPECT_EQ(img.PixelAt(x, y).Y, want.PixelAt(x - 1, y - 1).Y) << x << "," << y;
  // And one left within a row.
  image::Gray row = want;
  // Each point here reads from its right-hand neighbour, within a single row.
  image::Draw(row, Rect(0, 0, 4, 1), row, {1, 0});
  for (int x = 0; x < 4; x++) EXPECT_EQ(row.PixelAt(x, 0).Y, want.PixelAt(x + 1, 0).Y);
  image::Gray right = want;
  // Each point here reads from its left-hand neighbour within one row. A plain left-to-right copy
  // would repeat the value at x 0 along the row.
  image::Draw(right, Rect(1, 0, 5, 1), right, {0, 0});
  for (int x = 1; x < 5; x++) EXPECT_EQ(right.PixelAt(x, 0).Y, want.PixelAt(x - 1, 0).Y);
}

using testimage::Wrapped;

template <class S>
void checkVisitor() {
  std::mt19937 rng(7);
  S src = makeSource<S>(rng);
  const image::Rectangle r = Rect(-10, 0, 5, 40);
  // The visits from the concrete source are collected in fast, and the same source behind Wrapped
  // collects them in slow.
  std::vector<std::tuple<int, int, image::RGBA64Value>> fast, slow;
  image::ForEachRGBA64(src, r, [&](int x, int y, image::RGBA64Value v) { fast.emplace_back(x, y, v); });
  Wrapped w(src);
  image::ForEachRGBA64(w, r, [&](int x, int y, image::RGBA64Value v) { slow.emplace_back(x, y, v); });
  // r is clipped to the source: x from -3 to 5 gives 8 columns, and y from 2 to 15 gives 13 rows,
  // 104 points in all.
  ASSERT_EQ(fast.size(), size_t(8 * 13));  // r clipped to x -3..5, y 2..15
  // The vectors compare in order, so the two paths must also visit the points in the same order.
  EXPECT_EQ(fast, slow) << typeid(S).name();
  for (auto& [x, y, v] : fast) ASSERT_EQ(v, src.At(x, y).RGBA());
}

TEST(ForEachRGBA64, VisitsTheClippedAreaWithAtColours) {
  using namespace image;
  checkVisitor<RGBA>();
  checkVisitor<RGBA64>();
  checkVisitor<NRGBA>();
  checkVisitor<NRGBA64>();
  checkVisitor<Gray>();
  checkVisitor<Gray16>();
  checkVisitor<Paletted>();
}

}  // namespace
