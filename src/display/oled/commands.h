// The command bytes of the monochrome page-addressed OLED controllers, named
// as the SSD1306 data sheet's command table names them (the SH1106's and
// SH1107's tables use the same bytes for the same commands). Commands that
// take the value in their low bits (40+line, B0+page, 00+column) are the
// base byte; a command with parameters is followed by them.
#pragma once

#include <array>
#include <cstdint>

namespace oled::cmd {

// Fundamental commands.
inline constexpr uint8_t SetContrastControl = 0x81;  // + contrast
inline constexpr uint8_t EntireDisplayOnResume = 0xA4;
inline constexpr uint8_t SetNormalDisplay = 0xA6;
inline constexpr uint8_t SetInverseDisplay = 0xA7;
inline constexpr uint8_t SetDisplayOff = 0xAE;
inline constexpr uint8_t SetDisplayOn = 0xAF;

// Scrolling commands (SSD130x).
inline constexpr uint8_t RightHorizontalScrollSetup = 0x26;
inline constexpr uint8_t LeftHorizontalScrollSetup = 0x27;
inline constexpr uint8_t VerticalAndRightHorizontalScrollSetup = 0x29;
inline constexpr uint8_t VerticalAndLeftHorizontalScrollSetup = 0x2A;
inline constexpr uint8_t DeactivateScroll = 0x2E;
inline constexpr uint8_t ActivateScroll = 0x2F;

// Addressing setting commands.
inline constexpr uint8_t SetLowerColumnStartAddress = 0x00;   // + column & 0x0F
inline constexpr uint8_t SetHigherColumnStartAddress = 0x10;  // + column >> 4
// + 00 horizontal, 01 vertical, 02 page addressing (SSD130x). The SH1107
// takes the byte alone: 20 page addressing, 21 vertical.
inline constexpr uint8_t SetMemoryAddressingMode = 0x20;
inline constexpr uint8_t SetColumnAddress = 0x21;     // + first, last (SSD130x)
inline constexpr uint8_t SetPageAddress = 0x22;       // + first, last (SSD130x)
inline constexpr uint8_t SetPageStartAddress = 0xB0;  // + page

// Hardware configuration commands.
inline constexpr uint8_t SetDisplayStartLine = 0x40;              // + line (0 to 63)
inline constexpr uint8_t SetSegmentRemap = 0xA0;                  // + 1: column 127 (131) on SEG0
inline constexpr uint8_t SetMultiplexRatio = 0xA8;                // + lines - 1
inline constexpr uint8_t SetCOMScanIncrement = 0xC0;              // COM0 to COM[N-1]
inline constexpr uint8_t SetCOMScanDecrement = 0xC8;              // COM[N-1] to COM0
inline constexpr uint8_t SetDisplayOffset = 0xD3;                 // + vertical shift
inline constexpr uint8_t SetCOMPinsHardwareConfiguration = 0xDA;  // + 02 sequential, 12 alternative, | 20 remap
// The SH1107's display start line: the line as a parameter (0 to 127).
inline constexpr uint8_t SetDisplayStartLineDC = 0xDC;

// Timing and driving scheme setting commands.
inline constexpr uint8_t SetDisplayClockDivideRatio = 0xD5;  // + divide ratio and oscillator frequency
inline constexpr uint8_t SetPrechargePeriod = 0xD9;          // + phase 2 << 4 | phase 1
inline constexpr uint8_t SetVCOMHDeselectLevel = 0xDB;       // + level

// Charge pump command (SSD1306, SSD1315): + 14 on, 10 off.
inline constexpr uint8_t ChargePumpSetting = 0x8D;
inline constexpr uint8_t ChargePumpOn = 0x14;
inline constexpr uint8_t ChargePumpOff = 0x10;

// The page and column commands (B0+page, 00+low, 10+high nibble) that place
// the next display data at `column` of `page`: every page refresh starts so.
constexpr std::array<uint8_t, 3> PlaceAt(int page, int column) {
  return {uint8_t(SetPageStartAddress | (page & 0x0F)), uint8_t(SetLowerColumnStartAddress | (column & 0x0F)),
          uint8_t(SetHigherColumnStartAddress | ((column >> 4) & 0x0F))};
}

}  // namespace oled::cmd
