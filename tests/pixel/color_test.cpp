/*
 * Tests the pixel formats Monochrome, RGB444BE, RGB555, RGB565BE and RGB888. Each decodes into
 * 16-bit premultiplied RGBA by widening its bits. Each converts a generic colour into its own
 * format by truncation, and NewColor builds one from 8-bit channels. The tests use a colour kind
 * of their own, which packs four 16-bit channels into a Color's 64-bit payload, to stand in for
 * generic decoded colours. Compile-time checks confirm that only the formats are accepted as
 * targets.
 */
#include "pixel/color.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using image::RGBA64Value;

// A premultiplied 16-bit colour, as decoded pictures hand them out.
constexpr RGBA64Value decodeRGBA64(uint64_t b) noexcept {
  // R is taken from bits 63-48, G from 47-32, B from 31-16 and A from 15-0.
  return {uint32_t(b >> 48) & 0xFFFF, uint32_t(b >> 32) & 0xFFFF, uint32_t(b >> 16) & 0xFFFF, uint32_t(b) & 0xFFFF};
}
// A kind pairs a name with its decoder; a Color holds a pointer to its kind plus its raw bits.
constexpr image::ColorKind rgba64Kind{"test.RGBA64", &decodeRGBA64};

image::Color RGBA64(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Packs the channels in the same layout that decodeRGBA64 unpacks.
  return image::Color(&rgba64Kind, uint64_t(r) << 48 | uint64_t(g) << 32 | uint64_t(b) << 16 | a);
}
// Multiplying by 0x101 widens 8 bits to 16, so 0xAB becomes 0xABAB and 255 becomes 0xFFFF.
image::Color Opaque8(uint8_t r, uint8_t g, uint8_t b) { return RGBA64(r * 0x101u, g * 0x101u, b * 0x101u, 0xFFFF); }

TEST(Format, BitsPerPixel) {
  EXPECT_EQ(pixel::Monochrome::BitsPerPixel(), 1);
  // Twelve bits, although the value is held in 16; the decode cases show the top four bits are
  // ignored.
  EXPECT_EQ(pixel::RGB444BE::BitsPerPixel(), 12);
  EXPECT_EQ(pixel::RGB555::BitsPerPixel(), 16);
  EXPECT_EQ(pixel::RGB565BE::BitsPerPixel(), 16);
  EXPECT_EQ(pixel::RGB888::BitsPerPixel(), 24);
}

struct DecodeCase {
  image::Color c;
  RGBA64Value want;
};

// Widening repeats the high bits into the low ones. For 0x8410, R is the 5-bit 10000, which
// becomes 0x84 and then 0x8484. G is the 6-bit 100000, which becomes 0x82 and then 0x8282. For
// Monochrome, any nonzero value is opaque white and 0 is fully transparent black.
TEST(Format, DecodesWithBitWidening) {
  const std::vector<DecodeCase> cases = {
      {pixel::Monochrome(0), {0, 0, 0, 0}},
      {pixel::Monochrome(1), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {pixel::Monochrome(2), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {pixel::RGB565BE(0xF800), {0xFFFF, 0, 0, 0xFFFF}},
      {pixel::RGB565BE(0x07E0), {0, 0xFFFF, 0, 0xFFFF}},
      {pixel::RGB565BE(0x001F), {0, 0, 0xFFFF, 0xFFFF}},
      {pixel::RGB565BE(0x8410), {0x8484, 0x8282, 0x8484, 0xFFFF}},
      {pixel::RGB565BE(0x0821), {0x0808, 0x0404, 0x0808, 0xFFFF}},
      {pixel::RGB555(0x7C00), {0xFFFF, 0, 0, 0xFFFF}},
      {pixel::RGB555(0xFC00), {0xFFFF, 0, 0, 0xFFFF}},  // bit 15 is ignored
      {pixel::RGB555(0x4210), {0x8484, 0x8484, 0x8484, 0xFFFF}},
      {pixel::RGB444BE(0x0123), {0x1111, 0x2222, 0x3333, 0xFFFF}},
      {pixel::RGB444BE(0xF123), {0x1111, 0x2222, 0x3333, 0xFFFF}},  // bits 15-12 are ignored
      {pixel::RGB888{0x12, 0x80, 0xFF}, {0x1212, 0x8080, 0xFFFF, 0xFFFF}},
  };
  for (const auto& tc : cases) {
    // On failure, prints the kind's name and the raw bits in hex.
    EXPECT_EQ(tc.c.RGBA(), tc.want) << tc.c.Kind()->Name << " " << std::hex << tc.c.Bits();
  }
  // The value types decode the same way as the colours they become.
  EXPECT_EQ(pixel::RGB565BE(0x8410).RGBA(), (RGBA64Value{0x8484, 0x8282, 0x8484, 0xFFFF}));
  EXPECT_EQ(pixel::Monochrome(0).RGBA().A, 0u);
}

struct ConvertCase {
  const char* name;
  image::Color in;
  pixel::Monochrome mono;
  pixel::RGB444BE rgb444;
  pixel::RGB555 rgb555;
  pixel::RGB565BE rgb565;
  pixel::RGB888 rgb888;
};

// Each channel keeps its top bits. "below steps" R 0x07FF keeps the 5-bit 00000, and B 0x0FFF
// keeps 00001, so RGB565 gives 0x0001. The channels are used as stored, without dividing by alpha.
// For Monochrome, the cases fit a sum of the 8-bit channels: 3*0x80=384 stays off, 3*0x81=387
// turns on.
TEST(Format, ConvertsByTruncation) {
  const std::vector<ConvertCase> cases = {
      {"red",
       RGBA64(0xFFFF, 0, 0, 0xFFFF),
       pixel::Monochrome(0),
       pixel::RGB444BE(0xF00),
       pixel::RGB555(0x7C00),
       pixel::RGB565BE(0xF800),
       {0xFF, 0, 0}},
      {"green",
       RGBA64(0, 0xFFFF, 0, 0xFFFF),
       pixel::Monochrome(0),
       pixel::RGB444BE(0x0F0),
       pixel::RGB555(0x03E0),
       pixel::RGB565BE(0x07E0),
       {0, 0xFF, 0}},
      {"blue",
       RGBA64(0, 0, 0xFFFF, 0xFFFF),
       pixel::Monochrome(0),
       pixel::RGB444BE(0x00F),
       pixel::RGB555(0x001F),
       pixel::RGB565BE(0x001F),
       {0, 0, 0xFF}},
      {"yellow",
       Opaque8(255, 255, 0),
       pixel::Monochrome(1),
       pixel::RGB444BE(0xFF0),
       pixel::RGB555(0x7FE0),
       pixel::RGB565BE(0xFFE0),
       {0xFF, 0xFF, 0}},
      {"grey 128",
       RGBA64(0x8080, 0x8080, 0x8080, 0xFFFF),
       pixel::Monochrome(0),
       pixel::RGB444BE(0x888),
       pixel::RGB555(0x4210),
       pixel::RGB565BE(0x8410),
       {0x80, 0x80, 0x80}},
      {"grey 129",
       RGBA64(0x8181, 0x8181, 0x8181, 0xFFFF),
       pixel::Monochrome(1),
       pixel::RGB444BE(0x888),
       pixel::RGB555(0x4210),
       pixel::RGB565BE(0x8410),
       {0x81, 0x81, 0x81}},
      // Truncation, not rounding: just below a step stays on the lower step.
      {"below steps",
       RGBA64(0x07FF, 0x03FF, 0x0FFF, 0xFFFF),
       pixel::Monochrome(0),
       pixel::RGB444BE(0x000),
       pixel::RGB555(0x0001),
       pixel::RGB565BE(0x0001),
       {0x07, 0x03, 0x0F}},
      {"transparent",
       RGBA64(0, 0, 0, 0),
       pixel::Monochrome(0),
       pixel::RGB444BE(0),
       pixel::RGB555(0),
       pixel::RGB565BE(0),
       {0, 0, 0}},
      // Premultiplied half-transparent white is the grey its channels hold.
      {"half white",
       RGBA64(0x8000, 0x8000, 0x8000, 0x8000),
       pixel::Monochrome(0),
       pixel::RGB444BE(0x888),
       pixel::RGB555(0x4210),
       pixel::RGB565BE(0x8410),
       {0x80, 0x80, 0x80}},
      {"3/4 white",
       RGBA64(0xC000, 0xC000, 0xC000, 0xC000),
       pixel::Monochrome(1),
       pixel::RGB444BE(0xCCC),
       pixel::RGB555(0x6318),
       pixel::RGB565BE(0xC618),
       {0xC0, 0xC0, 0xC0}},
      // Transparent monochrome off is black everywhere; on is white.
      {"mono off",
       pixel::Monochrome(0),
       pixel::Monochrome(0),
       pixel::RGB444BE(0),
       pixel::RGB555(0),
       pixel::RGB565BE(0),
       {0, 0, 0}},
      {"mono on",
       pixel::Monochrome(7),
       pixel::Monochrome(7),
       pixel::RGB444BE(0xFFF),
       pixel::RGB555(0x7FFF),
       pixel::RGB565BE(0xFFFF),
       {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // FromColor gives a value of the format named by the template argument.
    EXPECT_EQ(pixel::FromColor<pixel::Monochrome>(tc.in), tc.mono);
    EXPECT_EQ(pixel::FromColor<pixel::RGB444BE>(tc.in), tc.rgb444);
    EXPECT_EQ(pixel::FromColor<pixel::RGB555>(tc.in), tc.rgb555);
    EXPECT_EQ(pixel::FromColor<pixel::RGB565BE>(tc.in), tc.rgb565);
    EXPECT_EQ(pixel::FromColor<pixel::RGB888>(tc.in), tc.rgb888);
  }
}

TEST(Format, ConvertsAcrossFormats) {
  // 0x8410 is (0x84, 0x82, 0x84) in 8 bits.
  const image::Color c = pixel::RGB565BE(0x8410);
  // 565 to 444 keeps the top nibble of each 8-bit channel: 0x84, 0x82 and 0x84 each give 8, so
  // 0x888.
  EXPECT_EQ(pixel::FromColor<pixel::RGB888>(c), (pixel::RGB888{0x84, 0x82, 0x84}));
  EXPECT_EQ(pixel::FromColor<pixel::RGB444BE>(c), pixel::RGB444BE(0x888));
  EXPECT_EQ(pixel::FromColor<pixel::Monochrome>(c), pixel::Monochrome(1));  // 0x84+0x82+0x84 = 394
  // The 444 green nibble 0xF widens to 0xFFFF, whose top 6 bits fill the 565 green field, giving
  // 0x07E0.
  EXPECT_EQ(pixel::FromColor<pixel::RGB565BE>(pixel::RGB444BE(0x0F0)), pixel::RGB565BE(0x07E0));
}

// A colour already in the target format keeps its exact bits, including bits its decoding ignores:
// Monochrome 2, RGB555 bit 15 and RGB444BE bits 15-12.
TEST(Format, OwnFormatIsReturnedUnchanged) {
  EXPECT_EQ(pixel::FromColor<pixel::Monochrome>(pixel::Monochrome(2)), pixel::Monochrome(2));
  EXPECT_EQ(pixel::FromColor<pixel::RGB555>(pixel::RGB555(0x8001)), pixel::RGB555(0x8001));
  EXPECT_EQ(pixel::FromColor<pixel::RGB444BE>(pixel::RGB444BE(0xF123)), pixel::RGB444BE(0xF123));

  const image::Color two = pixel::Monochrome(2);
  EXPECT_EQ(pixel::MonochromeModel.Convert(two), two);
  EXPECT_EQ(pixel::MonochromeModel.Convert(two).Bits(), 2u);
  // The lowercase functions convert the same way as the models' Convert.
  EXPECT_EQ(pixel::monochromeModel(two).Bits(), 2u);
  EXPECT_EQ(pixel::rgb555Model(pixel::RGB555(0xFFFF)).Bits(), 0xFFFFu);

  const image::Color red = RGBA64(0xFFFF, 0, 0, 0xFFFF);
  const image::Color got = pixel::RGB565BEModel.Convert(red);
  // Convert returns a Color of the target kind that holds the raw format value.
  EXPECT_EQ(got.Kind(), pixel::RGB565BE::Kind());
  EXPECT_EQ(got.Bits(), 0xF800u);
  EXPECT_EQ(got.RGBA(), (RGBA64Value{0xFFFF, 0, 0, 0xFFFF}));
  // Pure red sums to 255 in 8 bits, so it converts to Monochrome off.
  EXPECT_EQ(pixel::MonochromeModel.Convert(red), image::Color(pixel::Monochrome(0)));
}

TEST(Format, NewColorCases) {
  EXPECT_EQ(pixel::NewColor<pixel::Monochrome>(128, 128, 128), pixel::Monochrome(0));
  EXPECT_EQ(pixel::NewColor<pixel::Monochrome>(128, 128, 129), pixel::Monochrome(1));
  // 765 would wrap to 253 in 8 bits, so the sum must be taken in a wider type to give on.
  EXPECT_EQ(pixel::NewColor<pixel::Monochrome>(255, 255, 255), pixel::Monochrome(1));  // no 8-bit wrap-around
  EXPECT_EQ(pixel::NewColor<pixel::RGB565BE>(255, 255, 255), pixel::RGB565BE(0xFFFF));
  // Top nibbles 1, 3 and 5 give 0x0135.
  EXPECT_EQ(pixel::NewColor<pixel::RGB444BE>(0x12, 0x34, 0x56), pixel::RGB444BE(0x0135));
  EXPECT_EQ(pixel::NewColor<pixel::RGB555>(0xFF, 0, 0), pixel::RGB555(0x7C00));
  EXPECT_EQ(pixel::NewColor<pixel::RGB888>(1, 2, 3), (pixel::RGB888{1, 2, 3}));
}

// NewColor agrees with the model's conversion of the same opaque colour.
template <class T>
void expectNewColorMatchesModel() {
  // Multiples of 5 plus boundary values give 58 levels per channel, so 58^3 = 195112 colours are
  // checked per format.
  std::vector<int> values;
  for (int v = 0; v < 256; ++v) {
    if (v % 5 == 0 || v == 1 || v == 7 || v == 127 || v == 128 || v == 129 || v == 254) values.push_back(v);
  }
  for (int r : values) {
    for (int g : values) {
      for (int b : values) {
        const T want = pixel::FromColor<T>(Opaque8(uint8_t(r), uint8_t(g), uint8_t(b)));
        const T got = pixel::NewColor<T>(uint8_t(r), uint8_t(g), uint8_t(b));
        if (got != want) {
          ADD_FAILURE() << T::Kind()->Name << " " << r << "," << g << "," << b;
          // Stops at the first mismatch so one broken format does not fill the output.
          return;
        }
      }
    }
  }
}

TEST(Format, NewColorEqualsModelConversion) {
  expectNewColorMatchesModel<pixel::Monochrome>();
  expectNewColorMatchesModel<pixel::RGB444BE>();
  expectNewColorMatchesModel<pixel::RGB555>();
  expectNewColorMatchesModel<pixel::RGB565BE>();
  expectNewColorMatchesModel<pixel::RGB888>();
}

// Decoding a value and converting it back gives the value (for the bits the
// format carries).
TEST(Format, DecodeThenConvertRoundTrips) {
  // All 65536 values. RGB565BE uses every bit and must come back exact; RGB555 drops bit 15 and
  // RGB444BE drops bits 15-12.
  for (uint32_t v = 0; v < 0x10000; ++v) {
    const image::Color generic565 = RGBA64(pixel::RGB565BE(uint16_t(v)).RGBA().R, pixel::RGB565BE(uint16_t(v)).RGBA().G,
                                           pixel::RGB565BE(uint16_t(v)).RGBA().B, 0xFFFF);
    ASSERT_EQ(pixel::FromColor<pixel::RGB565BE>(generic565).V, v);
    const auto d555 = pixel::RGB555(uint16_t(v)).RGBA();
    ASSERT_EQ(pixel::FromColor<pixel::RGB555>(RGBA64(d555.R, d555.G, d555.B, 0xFFFF)).V, v & 0x7FFF);
    const auto d444 = pixel::RGB444BE(uint16_t(v)).RGBA();
    ASSERT_EQ(pixel::FromColor<pixel::RGB444BE>(RGBA64(d444.R, d444.G, d444.B, 0xFFFF)).V, v & 0xFFF);
  }
}

// Each concept is true only when the call compiles for T; the static_asserts below need both to
// fail for types that are not formats.
template <class T>
concept Convertible = requires(image::Color c) {
  pixel::FromColor<T>(c);
};
template <class T>
concept Constructible = requires {
  pixel::NewColor<T>(1, 2, 3);
};

// Any type outside the five formats is refused when compiling.
static_assert(Convertible<pixel::RGB888> && Constructible<pixel::Monochrome>);
// Even image::Color itself is not accepted as a target format.
static_assert(!Convertible<int> && !Convertible<uint16_t> && !Convertible<image::Color>);
static_assert(!Constructible<int> && !Constructible<image::RGBA64Value>);

}  // namespace
