// The SSD1326 model: windows of its grey-scale memory, re-map, display modes,
// the command lock and a typical set-up.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "sim/glass.h"
#include "sim/models.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using Levels = std::map<std::pair<int, int>, int>;  // (x, y) -> grey level 0-15

// Compares every pixel of the 256 x 32 glass with `expect`, every other
// pixel with level `rest`; each level shows as grey 17 * level.
void ExpectLevels(const sim::Picture& p, const Levels& expect, int rest = 0) {
  ASSERT_EQ(p.Width, 256);
  ASSERT_EQ(p.Height, 32);
  int bad = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 256; ++x) {
      const auto it = expect.find({x, y});
      const uint8_t g = uint8_t(17 * (it == expect.end() ? rest : it->second));
      const auto got = p.At(x, y);
      if (got != std::array<uint8_t, 3>{g, g, g} && bad++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                      << " want grey " << int(g);
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(SSD1326, WindowFillsRowByRowAndWraps) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xAF, 0x15, 0x10, 0x11, 0x75, 0x02, 0x03});
  Data(*m, {0x21, 0x43, 0x65, 0x87, 0xF0});
  ExpectLevels(m->Glass(), {{{32, 2}, 0},
                            {{33, 2}, 15},  // the fifth byte wrapped to the start
                            {{34, 2}, 3},
                            {{35, 2}, 4},
                            {{32, 3}, 5},
                            {{33, 3}, 6},
                            {{34, 3}, 7},
                            {{35, 3}, 8}});
}

TEST(SSD1326, VerticalAddressIncrement) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xAF, 0xA0, 0x04, 0x15, 0x00, 0x01, 0x75, 0x00, 0x01});
  Data(*m, {0x01, 0x02, 0x03, 0x04, 0x05});
  ExpectLevels(m->Glass(), {{{0, 0}, 5}, {{0, 1}, 2}, {{2, 0}, 3}, {{2, 1}, 4}});
}

TEST(SSD1326, RemapAndDisplayModes) {
  struct Case {
    const char* name;
    Bytes commands;
    Levels expect;
    int rest;
  } cases[] = {
      {"normal", {}, {{{0, 0}, 1}, {{1, 0}, 2}}, 0},
      {"nibble remap", {0xA0, 0x02}, {{{0, 0}, 2}, {{1, 0}, 1}}, 0},
      {"column remap", {0xA0, 0x01}, {{{254, 0}, 1}, {{255, 0}, 2}}, 0},
      {"column and nibble remap", {0xA0, 0x03}, {{{254, 0}, 2}, {{255, 0}, 1}}, 0},
      {"COM remap", {0xA0, 0x10}, {{{0, 31}, 1}, {{1, 31}, 2}}, 0},
      {"start line 1", {0xA1, 0x01}, {{{0, 31}, 1}, {{1, 31}, 2}}, 0},
      {"offset 31", {0xA2, 0x1F}, {{{0, 1}, 1}, {{1, 1}, 2}}, 0},
      // 16 rows scanned from COM15 up: memory row 0 on glass row 15.
      {"multiplex 16, COM remap", {0xA8, 0x0F, 0xA0, 0x10}, {{{0, 15}, 1}, {{1, 15}, 2}}, 0},
      {"all on", {0xA5}, {}, 15},
      {"all off", {0xA6}, {}, 0},
      {"inverse", {0xA7}, {{{0, 0}, 14}, {{1, 0}, 13}}, 15},
      {"display off", {0xAE}, {}, 0},
  };
  for (const auto& c : cases) {
    auto m = sim::NewSSD1326(256, 32);
    Cmd(*m, {0xAF});
    Data(*m, {0x21});
    Cmd(*m, c.commands);
    SCOPED_TRACE(c.name);
    ExpectLevels(m->Glass(), c.expect, c.rest);
  }
}

TEST(SSD1326, LockedInterfaceTakesOnlyTheUnlock) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xFD, 0x16, 0xAF, 0xA5});
  Data(*m, {0xFF});
  ExpectLevels(m->Glass(), {});
  Cmd(*m, {0xFD, 0x12, 0xAF});
  Data(*m, {0x0F});
  ExpectLevels(m->Glass(), {{{0, 0}, 15}});
}

// A typical set-up with parameters that look like commands (A5, A7, AE, AF),
// then two rows of a one-bit picture, 32 bytes each: each byte lands as two
// grey pixels, so both rows fill memory row 0, a quarter each.
TEST(SSD1326, TypicalSetUpThenOneBitRows) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xFD, 0x12, 0xAE, 0xB3, 0xA5, 0xA8, 0x1F, 0xA2, 0x00, 0xA1, 0x00, 0xAD, 0xA7, 0xA0,
           0x00, 0x86, 0xB7, 0x81, 0xA7, 0xB1, 0xAE, 0xBB, 0xA5, 0xBC, 0xA7, 0xBE, 0xAF, 0xBF,
           0xA6, 0xB8, 0xA5, 0xA6, 0xA7, 0xAE, 0xAF, 0xA5, 0xA6, 0xA7, 0xA4, 0xAF});
  Cmd(*m, {0x15, 0x00, 0x7F, 0x75, 0x00, 0x1F});
  Bytes rows(64, 0);
  std::fill(rows.begin(), rows.begin() + 32, 0xFF);
  rows[32] = 0x80;  // the leftmost pixel of the second row
  Data(*m, rows);
  Levels expect;
  for (int x = 0; x < 64; ++x) expect[{x, 0}] = 15;
  expect[{65, 0}] = 8;  // 0x80: low nibble 0 on the left, high nibble 8
  ExpectLevels(m->Glass(), expect);
}

TEST(SSD1326, DrawRectangle) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xAF, 0x24, 0x01, 0x01, 0x02, 0x02, 0x5A});
  Levels expect;
  for (int y = 1; y <= 2; ++y)
    for (int x = 2; x <= 5; ++x) expect[{x, y}] = x % 2 == 0 ? 0xA : 0x5;
  ExpectLevels(m->Glass(), expect);
}

TEST(SSD1326, ResetRestoresPowerOnValues) {
  auto m = sim::NewSSD1326(256, 32);
  Cmd(*m, {0xAF, 0xA0, 0x13, 0xA7, 0x15, 0x05, 0x06});
  m->SetReset(false);
  EXPECT_FALSE(m->I2CWrite(Bytes{0x00, 0xAF}));
  m->SetReset(true);
  ExpectLevels(m->Glass(), {});
  Cmd(*m, {0xAF});
  Data(*m, {0x21});
  ExpectLevels(m->Glass(), {{{0, 0}, 1}, {{1, 0}, 2}});
}

}  // namespace
