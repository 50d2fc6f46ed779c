// The pixel patterns of the picture fixtures in tests/data, shared by their
// generator (tests/data/make_image_fixtures.cpp) and the decoding tests.
#pragma once

#include <cstdint>

namespace fixture {

inline constexpr int kW = 13;  // odd sizes exercise every interlace pass
inline constexpr int kH = 11;

struct RGBA8 {
  uint8_t r, g, b, a;
};
struct RGBA16 {
  uint16_t r, g, b, a;
};

inline RGBA8 Pattern8(int x, int y) {
  return {uint8_t(x * 19 + 3), uint8_t(y * 23 + 5), uint8_t(x * y * 7), uint8_t((x + y) * 11)};
}
// Low bytes differ from high bytes, so 16-bit data that were cut to 8 bits show.
inline RGBA16 Pattern16(int x, int y) {
  return {uint16_t(x * 4999 + 7), uint16_t(y * 5807 + 1), uint16_t(x * y * 811), uint16_t((x + y) * 2711 + 13)};
}
inline uint8_t Gray8(int x, int y) { return uint8_t(x * 20 + y * 3); }
inline uint16_t Gray16(int x, int y) { return uint16_t(x * 5003 + y * 301); }
inline uint8_t Gray2(int x, int y) { return uint8_t((x + 2 * y) & 3); }
// Palette fixture: index (x + y) % 6; entries 0..2 carry tRNS alpha.
inline constexpr uint8_t kPalette[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                           {255, 255, 0}, {0, 255, 255}, {40, 50, 60}};
inline constexpr uint8_t kPaletteAlpha[3] = {0, 128, 255};
inline int PaletteIndex(int x, int y) { return (x + y) % 6; }
// Grey with a tRNS key: grey 0x40 is transparent.
inline constexpr uint8_t kGrayKey = 0x40;
inline uint8_t GrayKeyed(int x, int y) { return (x + y) % 5 == 0 ? kGrayKey : uint8_t(x * 17 + y); }

// JPEG fixtures: 16 x 16 smooth colour.
inline constexpr int kJW = 16;
inline constexpr int kJH = 16;
inline RGBA8 Smooth(int x, int y) {
  return {uint8_t(40 + x * 10), uint8_t(200 - y * 8), uint8_t(100 + (x + y) * 3), 255};
}

// GIF fixtures: four colours, index 2 transparent.
inline constexpr uint8_t kGifPalette[4][3] = {{0, 0, 0}, {255, 255, 255}, {9, 99, 199}, {200, 30, 30}};
inline constexpr int kGifTransparent = 2;
inline int GifIndex(int x, int y) { return (x * 3 + y) % 4; }

}  // namespace fixture
