// The ILI9341 model: memory access control on its mirrored glass, and its
// identification read.
#include <gtest/gtest.h>

#include "sim/glass.h"
#include "sim/models.h"
#include "sim/tft.h"

namespace {

using simtest::Bytes;
using simtest::Cmd;
using simtest::Data;
using simtest::ExpectGlass;
using simtest::kBlue;
using simtest::kRed;
using simtest::Pixels565;
using simtest::SleepOut;
using simtest::Steps;
using simtest::Window;

// The glass's columns run against the memory's: MX (with BGR, 48) is
// upright. Each MADCTL with BGR set, a window over the whole memory in the
// orientation's terms, and the first two pixels red and blue.
TEST(ILI9341, MemoryAccessControlTurnsThePicture) {
  struct Case {
    uint8_t madctl;
    std::pair<int, int> red, blue;  // where the first two pixels show on the glass
  } cases[] = {
      {0x48, {0, 0}, {1, 0}},                                      // upright
      {0x08, {239, 0}, {238, 0}},                                  // mirrored
      {0xC8, {0, 319}, {1, 319}},                                  // MX MY: upside down, mirrored
      {0x88, {239, 319}, {238, 319}},                              // MY: turned by 180 degrees
      {0x28, {239, 0}, {239, 1}},                                  // MV: turned a quarter clockwise
      {0x68, {0, 0}, {0, 1}},                                      // MV MX: transposed
      {0xA8, {239, 319}, {239, 318}}, {0xE8, {0, 319}, {0, 318}},  // MV MX MY: turned a quarter anticlockwise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "MADCTL " << std::hex << int(c.madctl));
    auto m = sim::NewILI9341(240, 320);
    SleepOut(*m);
    Steps(*m, {{0x36, {c.madctl}}, {0x3A, {0x55}}, {0x29, {}}});
    const bool mv = (c.madctl & 0x20) != 0;
    Window(*m, 0, mv ? 319 : 239, 0, mv ? 239 : 319);
    Cmd(*m, {0x2C});
    Data(*m, Pixels565({0xF800, 0x001F}));
    ExpectGlass(m->Glass(), {{c.red, kRed}, {c.blue, kBlue}});
  }
}

TEST(ILI9341, ReadsID4) {
  auto m = sim::NewILI9341(240, 320);
  EXPECT_EQ(m->Type(), "ili9341");
  Cmd(*m, {0xD3});
  Bytes id(4, 0xEE);
  m->Read(id);
  EXPECT_EQ(id, (Bytes{0x00, 0x93, 0x41, 0x00}));
}

}  // namespace
