#include "display/oled/family.h"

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
constinit const Variant SH1106{.Type = "sh1106",
                               .Columns = 132,
                               .Windows = false,
                               .Centred = false,
                               .ColumnOffset = 2,
                               .Sizes = kSH1106Sizes,
                               .Addresses = kAddresses};
constinit const Variant SH1107{.Type = "sh1107",
                               .Rows = 128,
                               .ChargePump = false,
                               .Windows = false,
                               .Centred = false,
                               .StartLineDC = true,
                               .Sizes = kSH1107Sizes,
                               .Addresses = kAddresses};

}  // namespace oled
