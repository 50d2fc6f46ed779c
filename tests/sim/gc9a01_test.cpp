// The GC9A01 model: only the circle inscribed in its square glass is seen;
// Display Function Control's source and gate directions mirror the glass.
#include <gtest/gtest.h>

#include "sim/glass.h"
#include "sim/models.h"
#include "sim/tft.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::ExpectGlass;
using simtest::kRed;
using simtest::Pixels565;
using simtest::SleepOut;
using simtest::Steps;
using simtest::Window;

// The lit span of a row or column of the glass, first to last.
std::pair<int, int> Span(const sim::Picture& p, bool row, int i) {
  int first = -1, last = -1;
  for (int j = 0; j < 240; ++j) {
    const auto c = row ? p.At(j, i) : p.At(i, j);
    if (c == std::array<uint8_t, 3>{255, 255, 255}) {
      if (first < 0) first = j;
      last = j;
    } else {
      EXPECT_EQ(c, (std::array<uint8_t, 3>{0, 0, 0})) << (row ? "row " : "column ") << i << " at " << j;
    }
  }
  return {first, last};
}

// Memory all white; a pixel shows when its centre is within 120 of the
// glass's centre: (2x + 1 - 240)^2 + (2y + 1 - 240)^2 <= 240^2. Row 0
// (2y + 1 - 240 = -239) leaves 240^2 - 239^2 = 479 for the odd 2x + 1 - 240,
// so -21 to 21: x from 109 to 130.
TEST(GC9A01, OnlyTheInscribedCircleIsSeen) {
  auto m = sim::NewGC9A01(240, 240);
  EXPECT_EQ(m->Type(), "gc9a01");
  SleepOut(*m);
  Steps(*m, {{0xFE, {}}, {0xEF, {}}, {0x36, {0x08}}, {0x3A, {0x55}}, {0x21, {}}, {0x29, {}}, {0x2C, {}}});
  Data(*m, Bytes(240 * 240 * 2, 0xFF));
  const auto g = m->Glass();
  const std::pair<int, int> edge{109, 130}, full{0, 239};
  EXPECT_EQ(Span(g, true, 0), edge);
  EXPECT_EQ(Span(g, true, 239), edge);
  EXPECT_EQ(Span(g, false, 0), edge);
  EXPECT_EQ(Span(g, false, 239), edge);
  EXPECT_EQ(Span(g, true, 119), full);
  EXPECT_EQ(Span(g, false, 120), full);
  // A quarter of the way down: (2y + 1 - 240)^2 = 119^2, so 2x + 1 - 240 up
  // to 207 either side: x from 16 to 223.
  EXPECT_EQ(Span(g, true, 60), (std::pair<int, int>{16, 223}));
}

// The modules' columns run against the sources' power-on order: SS (B6's
// second parameter, bit 5: "the shift direction of outputs from the source
// driver", S720 to S1) or MADCTL MX sets it upright, both or neither mirror
// it; GS (bit 6, the gate driver's scan direction) turns it top to bottom.
// One red pixel written at column 10, row 100.
TEST(GC9A01, DisplayFunctionControlMirrorsTheGlass) {
  struct Case {
    uint8_t b6, madctl;
    std::pair<int, int> at;
  } cases[] = {
      {0x20, 0x08, {10, 100}},   // the vendor's set-up
      {0x00, 0x48, {10, 100}},   // MX instead of SS
      {0x00, 0x08, {229, 100}},  // neither: mirrored
      {0x20, 0x48, {229, 100}},  // both: mirrored
      {0x60, 0x08, {10, 139}},   // SS and GS: upside down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "B6 00 " << std::hex << int(c.b6) << ", MADCTL " << int(c.madctl));
    auto m = sim::NewGC9A01(240, 240);
    SleepOut(*m);
    Steps(*m,
          {{0xFE, {}}, {0xEF, {}}, {0xB6, {0x00, c.b6}}, {0x36, {c.madctl}}, {0x3A, {0x55}}, {0x21, {}}, {0x29, {}}});
    Window(*m, 10, 10, 100, 100);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800}));
    ExpectGlass(m->Glass(), {{c.at, kRed}});
  }
  // A reset brings the power-on order back.
  auto m = sim::NewGC9A01(240, 240);
  SleepOut(*m);
  Steps(*m, {{0xB6, {0x00, 0x20}}, {0x01, {}}});
  SleepOut(*m);
  Steps(*m, {{0x36, {0x08}}, {0x3A, {0x55}}, {0x21, {}}, {0x29, {}}});
  Window(*m, 10, 10, 100, 100);
  Cmd(*m, {0x2C});
  Data(*m, Pixels565({0xF800}));
  ExpectGlass(m->Glass(), {{{229, 100}, kRed}});
}

}  // namespace
