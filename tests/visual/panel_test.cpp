// The visuals on a real panel driver over the fake board.
#include <gtest/gtest.h>

#include <memory>

#include "display/oled/windowed.h"
#include "display/registry.h"
#include "display/virtual/virtual.h"
#include "hardware/fake/fake.h"
#include "visual/visual.h"

namespace visual {
namespace {

TEST(PanelTest, ProgressOnAWindowOfAnSSD1306) {
  hardware::fake::Board board;
  board.AddI2CBus(1);
  config::Display cfg;
  cfg.Name = "oled";
  cfg.Type = "ssd1306";
  cfg.Size = "128x64";
  cfg.Address = "3c";
  auto oled = oled::windowed::newDevice(cfg);
  ASSERT_TRUE(oled) << oled.error().Message();
  display::instances().Set("oled", *oled);
  // "bar" is a window onto the panel's bottom six rows, y 58 to 63, across all 128 columns.
  display::instances().Set("bar", std::make_shared<virtual_::Split>(*oled, image::Rect(0, 58, 128, 64)));
  // The first Refresh sends a whole frame; what it sent is taken and dropped next, so later checks
  // see only what drawing the bar sends.
  ASSERT_TRUE((*oled)->Refresh());
  (void)board.Take();

  config::Visual v{"pos", "progress", std::map<std::string, std::string>{{"display", "bar"}}};
  auto pos = New(v);
  ASSERT_TRUE(pos) << pos.error().Message();
  player::State s;
  s.state = player::PlayState::Pause;
  // 90 s of 180 s is half, so the bar should light columns 0 to 63 on its six rows.
  s.elapsed = std::chrono::milliseconds(90'000);
  s.duration = std::chrono::milliseconds(180'000);
  (*pos)->Show();
  ASSERT_TRUE((*pos)->Render({s, Clock::time_point{}, {}}));
  ASSERT_TRUE((*oled)->Refresh());
  EXPECT_FALSE(board.Take().empty());
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool want = y >= 58 && x < 64;
      // A lit pixel reads back with full 16-bit red, 0xFFFF; every pixel outside the half bar must
      // stay dark.
      EXPECT_EQ((*oled)->At(x, y).RGBA().R == 0xFFFF, want) << x << "," << y;
    }
  }
  // Nothing new: nothing drawn, nothing sent.
  EXPECT_FALSE((*pos)->Render({s, Clock::time_point{}, {}}));
  // The same state rendered again returned false, so this Refresh must send nothing to the board.
  ASSERT_TRUE((*oled)->Refresh());
  EXPECT_TRUE(board.Take().empty());
}

}  // namespace
}  // namespace visual
