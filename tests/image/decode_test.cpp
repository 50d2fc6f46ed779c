/*
 * Tests image::Decode on fixture files and on byte streams built in the test, checking the format
 * name, the concrete image type, the bounds and every pixel against the patterns in
 * fixture_pattern.h, or else the exact error text. The fixtures are read from the directory named
 * by SONDRIL_TESTDATA, or from tests/data when it is unset. The size-limit tests patch the width
 * and height fields of real fixtures so the decoder has to refuse before it builds any pixels. The
 * truncation tests decode every prefix of each fixture. The second namespace writes PNG chunks by
 * hand and reads detail::pngLargestRequest, which has to be zeroed before each decode it measures.
 */
#include "image/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/fixture_pattern.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty name gives the directory itself followed by a slash, which FromAFileDescriptor opens.
std::string dataPath(const std::string& name) {
  const char* dir = std::getenv("SONDRIL_TESTDATA");
  return std::string(dir != nullptr ? dir : "tests/data") + "/" + name;
}

Bytes readFile(const std::string& name) {
  std::ifstream in(dataPath(name), std::ios::binary);
  // A missing file records a failure but still returns an empty vector, so the caller goes on and
  // then fails at decoding.
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// On failure this records the error message and returns a default Decoded, so each caller checks
// Picture before using it.
image::Decoded decodeFile(const std::string& name) {
  auto d = image::Decode(readFile(name));
  if (!d) {
    ADD_FAILURE() << name << ": " << d.error().Message();
    return {};
  }
  return std::move(*d);
}

// Stored in LosslessCase::type as a predicate; it is true when the dynamic type of the picture is
// T or a class derived from T.
template <class T>
bool isA(const image::Image* img) {
  return dynamic_cast<const T*>(img) != nullptr;
}

// One fixture with its expected format name, its exact bounds, a check on the concrete type and
// the colour wanted at each point inside the bounds.
struct LosslessCase {
  const char* file;
  const char* format;
  image::Rectangle bounds;
  std::function<bool(const image::Image*)> type;
  std::function<image::Color(int x, int y)> want;
};

TEST(Decode, LosslessPicturesKeepEveryPixelAndTheirPrecision) {
  using namespace fixture;
  const image::Rectangle full = image::Rect(0, 0, kW, kH);
  // Each PNG must come back in the type that keeps its depth. For example, rgb16 without alpha
  // gives RGBA64 with alpha 0xFFFF, while rgba16 gives NRGBA64. The 2-bit grey values 0..3 are
  // spread over 8 bits by multiplying by 0x55, so 3 becomes 0xFF.
  const LosslessCase cases[] = {
      {"rgba8.png", "png", full, isA<image::NRGBA>,
       [](int x, int y) {
         RGBA8 p = Pattern8(x, y);
         return image::NRGBAColor{p.r, p.g, p.b, p.a};
       }},
      {"rgba16.png", "png", full, isA<image::NRGBA64>,
       [](int x, int y) {
         RGBA16 p = Pattern16(x, y);
         return image::NRGBA64Color{p.r, p.g, p.b, p.a};
       }},
      {"rgb16.png", "png", full, isA<image::RGBA64>,
       [](int x, int y) {
         RGBA16 p = Pattern16(x, y);
         return image::RGBA64Color{p.r, p.g, p.b, 0xFFFF};
       }},
      {"gray8.png", "png", full, isA<image::Gray>, [](int x, int y) { return image::GrayColor{Gray8(x, y)}; }},
      {"gray16.png", "png", full, isA<image::Gray16>, [](int x, int y) { return image::Gray16Color{Gray16(x, y)}; }},
      {"gray2.png", "png", full, isA<image::Gray>,
       [](int x, int y) { return image::GrayColor{uint8_t(Gray2(x, y) * 0x55)}; }},
      {"gray-trns.png", "png", full, isA<image::NRGBA>,
       [](int x, int y) {
         uint8_t v = GrayKeyed(x, y);
         // A pixel equal to the tRNS key turns fully transparent. For example, at (0,0) the sum
         // (0+0)%5 is 0, so the pixel is grey 0x40 with alpha 0.
         return image::NRGBAColor{v, v, v, uint8_t(v == kGrayKey ? 0 : 0xFF)};
       }},
      {"palette-trns.png", "png", full, isA<image::Paletted>,
       [](int x, int y) {
         int i = PaletteIndex(x, y);
         // Only palette entries 0..2 carry tRNS alpha, and entries 3..5 are opaque. For example,
         // (1,0) gives index 1, which is green with alpha 128.
         return image::NRGBAColor{kPalette[i][0], kPalette[i][1], kPalette[i][2],
                                  i < 3 ? kPaletteAlpha[i] : uint8_t(0xFF)};
       }},
      {"interlaced.png", "png", full, isA<image::RGBA>,
       [](int x, int y) {
         RGBA8 p = Pattern8(x, y);
         return image::RGBAColor{p.r, p.g, p.b, 0xFF};
       }},
      {"transparent.gif", "gif", image::Rect(0, 0, 12, 10), isA<image::Paletted>,
       [](int x, int y) {
         int i = GifIndex(x, y);
         // The transparent index is expected as the all-zero RGBAColor, not as its palette colour
         // with alpha 0.
         if (i == kGifTransparent) return image::RGBAColor{};
         return image::RGBAColor{kGifPalette[i][0], kGifPalette[i][1], kGifPalette[i][2], 0xFF};
       }},
      // The frame sits at (3, 2) on its 20 x 24 screen, rows stored interlaced.
      {"interlaced.gif", "gif", image::Rect(3, 2, 12, 19), isA<image::Paletted>,
       [](int x, int y) {
         // The pattern is indexed from the frame's own corner, so the screen point (3,2) reads
         // GifIndex(0,0).
         int i = GifIndex(x - 3, y - 2);
         if (i == kGifTransparent) return image::RGBAColor{};
         return image::RGBAColor{kGifPalette[i][0], kGifPalette[i][1], kGifPalette[i][2], 0xFF};
       }},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.file);
    image::Decoded d = decodeFile(c.file);
    ASSERT_NE(d.Picture, nullptr);
    EXPECT_EQ(d.Format, c.format);
    EXPECT_TRUE(c.type(d.Picture.get()));
    // The bounds are asserted first so the pixel loop below walks exactly the expected area.
    ASSERT_EQ(d.Picture->Bounds(), c.bounds);
    for (int y = c.bounds.Min.Y; y < c.bounds.Max.Y; y++)
      for (int x = c.bounds.Min.X; x < c.bounds.Max.X; x++)
        ASSERT_EQ(d.Picture->At(x, y), c.want(x, y)) << x << "," << y;
    // A point just outside the bounds reads as image::Transparent and not as an error.
    EXPECT_EQ(d.Picture->At(c.bounds.Max.X, c.bounds.Min.Y), image::Transparent);
  }
}

// JPEG is lossy, so the colours are compared within a tolerance. The CMYK file is also expected as
// RGBA, with the same Smooth colours as the baseline file.
TEST(Decode, JPEGBaselineProgressiveGreyAndCMYK) {
  using namespace fixture;
  image::Decoded base = decodeFile("baseline.jpg");
  image::Decoded prog = decodeFile("progressive.jpg");
  image::Decoded gray = decodeFile("gray.jpg");
  image::Decoded cmyk = decodeFile("cmyk.jpg");
  ASSERT_TRUE(base.Picture && prog.Picture && gray.Picture && cmyk.Picture);
  EXPECT_EQ(base.Format, "jpeg");
  auto* b = dynamic_cast<image::RGBA*>(base.Picture.get());
  auto* p = dynamic_cast<image::RGBA*>(prog.Picture.get());
  auto* g = dynamic_cast<image::Gray*>(gray.Picture.get());
  auto* k = dynamic_cast<image::RGBA*>(cmyk.Picture.get());
  ASSERT_TRUE(b && p && g && k);
  EXPECT_EQ(b->Bounds(), image::Rect(0, 0, kJW, kJH));
  // The same coefficients, sent in another order: the same pixels.
  EXPECT_EQ(b->Pix, p->Pix);
  // For example, Smooth(0,0) is (40,200,100), so a decoded red anywhere from 32 to 48 passes.
  auto near = [](int got, int want) { return std::abs(got - want) <= 8; };
  for (int y = 0; y < kJH; y++) {
    for (int x = 0; x < kJW; x++) {
      RGBA8 s = Smooth(x, y);
      image::RGBAColor c = b->PixelAt(x, y), m = k->PixelAt(x, y);
      EXPECT_TRUE(near(c.R, s.r) && near(c.G, s.g) && near(c.B, s.b) && c.A == 0xFF) << x << "," << y;
      EXPECT_TRUE(near(m.R, s.r) && near(m.G, s.g) && near(m.B, s.b) && m.A == 0xFF) << x << "," << y;
      // The grey file is compared with the plain mean of the three channels. At (0,0) that is
      // (40+200+100)/3 = 113, give or take 8.
      EXPECT_TRUE(near(g->PixelAt(x, y).Y, (s.r + s.g + s.b) / 3)) << x << "," << y;
    }
  }
}

TEST(Decode, ContentDecidesNotTheName) {
  // The file is named .png but holds a JPEG stream, and Format must report "jpeg".
  image::Decoded d = decodeFile("jpeg-named.png");
  EXPECT_EQ(d.Format, "jpeg");
  EXPECT_TRUE(isA<image::RGBA>(d.Picture.get()));

  // None of these inputs matches a known signature: a text file, no bytes, three bytes of the PNG
  // signature, and a GIF-style header whose version is not one of the known ones.
  for (const Bytes& data :
       {readFile("text.png"), Bytes{}, Bytes{0x89, 'P', 'N'}, Bytes{'G', 'I', 'F', '8', '8', 'a'}}) {
    auto r = image::Decode(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "image: unknown format");
  }
}

// Every cut of every fixture is an error, never a crash or a picture; the
// sanitizer build checks that nothing leaks on any of these paths.
TEST(Decode, TruncatedFilesAreErrors) {
  struct Case {
    const char* file;
    const char* prefix;
    // For a GIF this is 1, the trailer byte, which the decoder never reads.
    size_t keepAtEnd;  // bytes at the end whose loss is not noticed
  };
  // A GIF decoder stops after the first frame and never reads the trailer.
  const Case cases[] = {
      {"rgba8.png", "png: ", 0},        {"rgba16.png", "png: ", 0},      {"interlaced.png", "png: ", 0},
      {"palette-trns.png", "png: ", 0}, {"baseline.jpg", "jpeg: ", 0},   {"progressive.jpg", "jpeg: ", 0},
      {"gray.jpg", "jpeg: ", 0},        {"transparent.gif", "gif: ", 1}, {"interlaced.gif", "gif: ", 1}};
  for (const Case& c : cases) {
    Bytes all = readFile(c.file);
    ASSERT_TRUE(image::Decode(all)) << c.file;
    // Every prefix up to the length all.size() - keepAtEnd must fail, including n = 0.
    for (size_t n = 0; n + c.keepAtEnd < all.size(); n++) {
      Bytes cut(all.begin(), all.begin() + std::ptrdiff_t(n));
      auto r = image::Decode(cut);
      ASSERT_FALSE(r) << c.file << " cut to " << n;
      // The PNG signature alone is 8 bytes, and shorter cuts give "image: unknown format" instead
      // of an error from the format decoder.
      if (n >= 8) {
        ASSERT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << c.file << " " << n << ": " << r.error().Message();
      }
    }
    // This drops exactly one byte the decoder needs: the last byte of a PNG, or the last two bytes
    // of a GIF. The message must then be the format prefix followed by "unexpected EOF".
    Bytes cut(all.begin(), all.end() - std::ptrdiff_t(c.keepAtEnd + 1));
    EXPECT_EQ(image::Decode(cut).error().Message(), std::string(c.prefix) + "unexpected EOF") << c.file;
  }
}

TEST(Decode, DamagedPNGChunkIsAnError) {
  Bytes data = readFile("rgba8.png");
  data[data.size() - 20] ^= 0x55;  // inside the image data: its CRC no longer matches
  auto r = image::Decode(data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("png: ", 0), 0u) << r.error().Message();
}

// A bitwise CRC-32 that starts from all ones and inverts the result, as the PNG chunks carry. The
// term 0u - (c & 1) is all ones when the low bit is set, so the polynomial is XORed in only then.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
  }
  return ~c;
}

// Writes v in big-endian order, the byte order of PNG length, width and height fields.
void put32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Only the IHDR width and height of gray8.png are rewritten, and the pixel data stays as it was.
// The header CRC is recomputed so the decoder accepts the chunk and reaches its size check.
Bytes pngWithSize(uint32_t w, uint32_t h) {
  Bytes d = readFile("gray8.png");
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC at 29.
  put32be(&d[16], w);
  put32be(&d[20], h);
  // The CRC covers "IHDR" and its 13 data bytes, offsets 12 through 28, which is 17 bytes.
  put32be(&d[29], crc32(&d[12], 17));
  return d;
}

Bytes jpegWithSize(uint16_t w, uint16_t h) {
  Bytes d = readFile("baseline.jpg");
  // The condition i + 9 < size keeps the writes up to d[i + 8] inside the buffer.
  for (size_t i = 2; i + 9 < d.size(); i++) {
    if (d[i] == 0xFF && d[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      // After the marker come a 2-byte length and a 1-byte precision, so the height starts at i+5
      // and the width at i+7, both big-endian.
      d[i + 5] = uint8_t(h >> 8), d[i + 6] = uint8_t(h), d[i + 7] = uint8_t(w >> 8), d[i + 8] = uint8_t(w);
      return d;
    }
  }
  ADD_FAILURE() << "no SOF0 marker";
  return d;
}

Bytes gifWithSize(uint16_t w, uint16_t h) {
  Bytes d = readFile("transparent.gif");
  // The search starts at 13, past the 6-byte header and the 7-byte logical screen descriptor,
  // whose size is left unchanged.
  for (size_t i = 13; i + 9 < d.size(); i++) {
    if (d[i] == 0x21 && d[i + 1] == 0xF9) {  // graphic control extension (8 bytes), then the image descriptor
      size_t desc = i + 8;
      EXPECT_EQ(d[desc], 0x2C);
      // Past the 0x2C separator, the left and top fields take 4 bytes, so the width is at +5 and
      // the height at +7, both little-endian.
      d[desc + 5] = uint8_t(w), d[desc + 6] = uint8_t(w >> 8), d[desc + 7] = uint8_t(h), d[desc + 8] = uint8_t(h >> 8);
      return d;
    }
  }
  ADD_FAILURE() << "no graphic control extension";
  return d;
}

TEST(Decode, PicturesNeedingMoreThanTheBoundAreRefusedBeforeTheirPixelsAreMade) {
  // 24 MiB is 25165824 bytes, the figure that every message below quotes.
  EXPECT_EQ(image::Limits{}.MaxBytes, size_t(24) << 20);
  EXPECT_EQ(image::Decode(pngWithSize(8193, 8192)).error().Message(),
            "png: picture of 8193 x 8192 pixels needs more than 25165824 bytes to decode");
  // 100000 x 100000 is 10^10 pixels, a count too large for 32 bits.
  EXPECT_EQ(image::Decode(pngWithSize(100000, 100000)).error().Message(),
            "png: picture of 100000 x 100000 pixels needs more than 25165824 bytes to decode");
  EXPECT_EQ(image::Decode(jpegWithSize(9000, 9000)).error().Message(),
            "jpeg: picture of 9000 x 9000 pixels needs more than 25165824 bytes to decode");
  EXPECT_EQ(image::Decode(gifWithSize(9000, 9000)).error().Message(),
            "gif: picture of 9000 x 9000 pixels needs more than 25165824 bytes to decode");
  // The bound holds what is kept: with a small part kept, the same pictures
  // are decoded until their data runs out.
  image::Limits top;
  top.Keep = image::Rect(0, 0, 64, 64);
  for (const Bytes& data : {pngWithSize(100000, 100000), jpegWithSize(9000, 9000), gifWithSize(9000, 9000)}) {
    // With only 64 x 64 kept, the bound is met, so decoding goes on into the patched file and
    // fails later with some other error.
    auto r = image::Decode(data, top);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().find("needs more than"), std::string::npos) << r.error().Message();
  }
}

TEST(Decode, FromAFileDescriptor) {
  int fd = ::open(dataPath("palette-trns.png").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The test closes the descriptor itself after Decode returns.
  auto d = image::Decode(fd);
  ::close(fd);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE(isA<image::Paletted>(d->Picture.get()));

  // Opening a directory read-only succeeds on POSIX, but reading from it fails, and Decode reports
  // that as "read: is a directory".
  int dir = ::open(dataPath("").c_str(), O_RDONLY);
  ASSERT_GE(dir, 0);
  auto e = image::Decode(dir);
  ::close(dir);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "read: is a directory");
}

}  // namespace

#include <zlib.h>

#include "image/decode_internal.h"

namespace {

// Writes the length, the type, the data and a CRC over the type and data. The length field is
// written as given, so it may disagree with the data actually appended.
void appendChunk(std::vector<uint8_t>& out, const char* type, std::vector<uint8_t> data, uint32_t claimedLength) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(claimedLength >> s));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = crc32(body.data(), body.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// 44 bytes: a 1 x 1 header, then a text chunk that claims 2 GiB and ends after
// three bytes. The reader must not reserve what the chunk claims.
TEST(DecodePNG, ForgedChunkLengthReservesNothing) {
  for (const char* type : {"tEXt", "zTXt", "iTXt"}) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A 1 x 1 header with bit depth 8 and colour type 2, which is RGB.
    appendChunk(file, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}, 13);
    // This chunk is written by hand because appendChunk would add a CRC. It has a length field of
    // 0x7fffffff, a type and only three data bytes.
    for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(0x7fffffffu >> s));
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'a', 'b', 'c'});
    // The size is 8 signature bytes, 25 for the IHDR chunk, and 11 for the cut text chunk.
    ASSERT_EQ(file.size(), 44u);
    // The counter is reset before each decode so it reflects only that decode. Its largest request
    // must stay under 1 MiB.
    image::detail::pngLargestRequest = 0;
    auto r = image::Decode(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "png: unexpected EOF");
    EXPECT_LT(image::detail::pngLargestRequest.load(), size_t(1) << 20) << type;
  }
}

// A picture with text chunks decodes as before; the text is not kept.
TEST(DecodePNG, TextChunksAreSkipped) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Colour type 0, which is 1 x 1 grey at 8 bits.
  appendChunk(file, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}, 13);
  std::vector<uint8_t> text(100000, 'x');
  // The tEXt keyword ends at the first NUL byte, and the remaining 99,992 bytes are its text.
  text[7] = 0;  // keyword "xxxxxxx"
  appendChunk(file, "tEXt", text, uint32_t(text.size()));
  std::vector<uint8_t> row = {0, 0x80};  // filter byte, one grey pixel
  std::vector<uint8_t> z(64);
  uLongf zlen = z.size();
  // compress lowers zlen to the real compressed size, and the next line trims z to it.
  ASSERT_EQ(compress(z.data(), &zlen, row.data(), uLong(row.size())), Z_OK);
  z.resize(zlen);
  appendChunk(file, "IDAT", z, uint32_t(z.size()));
  appendChunk(file, "IEND", {}, 0);
  auto r = image::Decode(file);
  ASSERT_TRUE(r) << r.error().Message();
  // Grey 0x80 widens to 16 bits as 0x8080, which is 0x80 times 0x101, and it is opaque.
  EXPECT_EQ(r->Picture->At(0, 0).RGBA(), (image::RGBA64Value{0x8080, 0x8080, 0x8080, 0xFFFF}));
}

}  // namespace
