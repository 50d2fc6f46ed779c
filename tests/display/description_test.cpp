/*
 * Tests how a display description picks its transport, works out the glass size a display block
 * asks for, and enters its names in the driver registry. Each case builds a block with `block` and
 * checks it against one of two descriptions. kPanel can go on I2C or SPI, has a 128x64 zero side,
 * and has a factory that always fails. kTFT is SPI only and gives no zero side. The registry test
 * clears the process-wide driver table both before and after it runs, so registrations made by
 * other tests cannot leak in or out.
 */
#include "display/description.h"

#include <gtest/gtest.h>

#include "display/registry.h"

namespace {

// The type is irrelevant to OnI2C and GlassSize, which read only the description passed, so
// callers give "x".
config::Display block(std::string type, std::string size, std::string bus = "") {
  config::Display d;
  d.Name = "d";
  d.Type = std::move(type);
  d.Size = std::move(size);
  d.Bus = std::move(bus);
  return d;
}

constexpr std::string_view kAliases[] = {"other"};
// A default height of 0 means an empty size takes its height from ZeroSide: "" gives 128x64.
const display::Description kPanel{
    .Type = "panel",
    .Aliases = kAliases,
    .DefaultSize = {128, 0},
    .ZeroSide = {128, 64},
    .Bus = display::Transport::I2COrSPI,
    .New = [](const config::Display&) -> base::Result<display::DisplayPtr> {
      // The fixed error lets the registry test prove that New, called through the alias "other",
      // reached this factory.
      return base::Fail(base::New("no panel"));
    },
};
// Without a ZeroSide, a side of 0 stays 0, so "0x0" gives {0,0}.
const display::Description kTFT{.Type = "tft", .DefaultSize = {240, 320}, .Bus = display::Transport::SPI};

TEST(Description, TheTransportRule) {
  struct Case {
    const display::Description* d;
    std::string bus;
    bool i2c;
  } cases[] = {
      {&kPanel, "", true},      {&kPanel, "i2c1", true}, {&kPanel, "i2c", true},
      {&kPanel, "I2C1", false},  // exactly "i2c"
      {&kPanel, "spi0", false}, {&kTFT, "", false},      {&kTFT, "i2c1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(display::OnI2C(*c.d, block("x", "", c.bus)), c.i2c) << c.bus;
}

TEST(Description, TheGlassABlockAsksFor) {
  struct Case {
    const display::Description* d;
    std::string size;
    display::Dimensions glass;
  } cases[] = {
      {&kPanel, "", {128, 64}},  // no default height: the zero side's
      {&kPanel, "64x48", {64, 48}}, {&kPanel, "0x32", {128, 32}},
      {&kPanel, "zz", {128, 64}},                            // unreadable: the default, then the zero sides
      {&kTFT, "", {240, 320}},      {&kTFT, "0x0", {0, 0}},  // no zero side given
      {&kTFT, "x280", {240, 280}},
  };
  // Example: "0x32" on kPanel keeps the height 32 and replaces the width 0 with the zero side's
  // 128.
  for (const Case& c : cases) EXPECT_EQ(display::GlassSize(*c.d, block("x", c.size)), c.glass) << c.size;
}

TEST(Description, RegisteringEntersTheTypeAndItsAliases) {
  // The registry is global, so it is emptied first to make Contains and Describe see only kPanel.
  display::drivers().Clear();
  display::Register(kPanel);
  EXPECT_TRUE(display::drivers().Contains("panel"));
  EXPECT_TRUE(display::drivers().Contains("other"));
  EXPECT_EQ(display::Describe("panel"), &kPanel);
  EXPECT_EQ(display::Describe("other"), &kPanel);
  EXPECT_EQ(display::Describe("tft"), nullptr);
  auto d = display::New(block("other", ""));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "no panel");
  display::drivers().Clear();
}

}  // namespace
