#include "display/oled/family.h"

#include "display/oled/commands.h"

namespace oled {
namespace {

constexpr uint16_t kAddresses[] = {0x3c, 0x3d};
constexpr display::Dimensions kSSD1306Sizes[] = {{128, 64}, {128, 32}, {96, 16}, {72, 40}, {64, 48}, {64, 32}};
// The 2.42" and 1.54" modules.
constexpr display::Dimensions kSSD1309Sizes[] = {{128, 64}};
constexpr display::Dimensions kSH1106Sizes[] = {{128, 64}, {64, 48}, {128, 32}, {96, 16}};
// The 1.3" (64 x 128 glass, also sold and drawn as 128 x 64 landscape) and
// 1.5" modules.
constexpr display::Dimensions kSH1107Sizes[] = {{64, 128}, {128, 128}, {128, 64}};

}  // namespace

constinit const Variant SSD1306{.Type = "ssd1306", .Sizes = kSSD1306Sizes, .Addresses = kAddresses};
constinit const Variant SSD1315{.Type = "ssd1315", .Sizes = kSSD1306Sizes, .Addresses = kAddresses};
constinit const Variant SSD1309{
    .Type = "ssd1309", .ChargePump = false, .ResetOnI2C = true, .Sizes = kSSD1309Sizes, .Addresses = kAddresses};
// On SPI the SH1106 takes a page's three commands in one transfer and
// nothing waits between transfers: its data sheet asks for waits around
// reset only. The size must give the height; a width of 0 is the full 128
// (and a height of 0, refused, would be 64 to the set-up).
constinit const Variant SH1106{.Type = "sh1106",
                               .Columns = 132,
                               .Windows = false,
                               .Centred = false,
                               .ColumnOffset = 2,
                               .Contrast = 0,
                               .SPIPageCommandsTogether = true,
                               .SPIWait = std::chrono::nanoseconds(0),
                               .DefaultSize = {128, 0},
                               .ZeroSide = {128, 64},
                               .Sizes = kSH1106Sizes,
                               .Addresses = kAddresses};
// The SH1107 modules' contrast is the controller's reset value.
constinit const Variant SH1107{.Type = "sh1107",
                               .Rows = 128,
                               .ChargePump = false,
                               .Windows = false,
                               .Centred = false,
                               .Contrast = 0x80,
                               .Setup = SH1107Setup,
                               .TurnWide = true,
                               .DefaultSize = {128, 128},
                               .Sizes = kSH1107Sizes,
                               .Addresses = kAddresses};

namespace {
constinit const Variant* const kVariants[] = {&SSD1306, &SSD1315, &SSD1309, &SH1106, &SH1107};
}  // namespace

std::span<const Variant* const> Variants() { return kVariants; }

std::vector<uint8_t> SH1107Setup(int w, int h) {
  // The 128 x 128 glass is on all 128 common lines, scanned re-mapped. The
  // 64 common lines of the 1.3" glass are the middle ones: 64 lines scanned
  // in order from the line the offset 60 puts on COM32.
  const bool all = w == 128 && h == 128;
  return {
      cmd::SetDisplayOff,
      cmd::SetDisplayClockDivideRatio,
      0x51,  // divide ratio 2, the oscillator at its power-on frequency (0101)
      cmd::SetMultiplexRatio,
      uint8_t(all ? 0x7F : 0x3F),  // 128 or 64 lines
      cmd::SetDisplayOffset,
      uint8_t(all ? 0x00 : 0x60),
      cmd::SetDisplayStartLineDC,
      0x00,
      cmd::SetMemoryAddressingMode,                                       // alone: page addressing
      uint8_t(all ? cmd::SetSegmentRemap | 0x01 : cmd::SetSegmentRemap),  // reversed, or normal
      uint8_t(all ? cmd::SetCOMScanDecrement : cmd::SetCOMScanIncrement),
      cmd::SetContrastControl,
      SH1107.Contrast,
      cmd::SetPrechargePeriod,
      0x22,
      cmd::SetVCOMHDeselectLevel,
      0x35,
      cmd::EntireDisplayOnResume,
      cmd::SetNormalDisplay,
      cmd::SetDisplayOn,
  };
}

std::vector<display::Description> DescribeRows(bool windows, std::span<const std::string_view> reads, RowFactory make) {
  std::vector<display::Description> out;
  for (const Variant* v : Variants()) {
    if (v->Windows != windows) continue;
    out.push_back({
        .Type = v->Type,
        .DefaultSize = v->DefaultSize,
        .ZeroSide = v->ZeroSide,
        .Sizes = v->Sizes,
        .Reads = reads,
        .Bus = display::Transport::I2COrSPI,
        .Addresses = v->Addresses,
        .New = [v, make](const config::Display& c) { return make(c, *v); },
    });
  }
  return out;
}

}  // namespace oled
