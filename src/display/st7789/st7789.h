// Sitronix ST7789 colour TFT panels (240 x 240, 240 x 320, 135 x 240 IPS
// modules) on an SPI port, with GPIO lines for reset, backlight and an
// optional data/command select.
//
// The driver keeps no frame of its own for fills: every drawing call programs
// the controller's address window and streams the pixels at once through one
// reusable batch line. Pixels go out in the packed image's byte order (16-bit
// values, low byte first); Configure sets the controller's RAM interface to
// little-endian pixel data (RAMCTRL) so that the panel reads them as they are
// meant.
//
// The controller is a display type record (kType) and a config over the
// colour panels' shared core (display/mipi/mipi.h), which owns framing, the
// window, rotation, fills and pictures; this layer adds the ST7789's own
// commands: RAMCTRL, frame rate and porches, scrolling in its 320-line memory
// and the scan line.
//
//   auto dev = st7789::New<pixel::RGB565BE>(conn, reset, dc, hardware::InvalidPin(), bl);
//   dev->Configure({.Width = 240, .Height = 320});
//   dev->FillScreen(pixel::RGB565BE(0xF800));   // red
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "config/structure.h"
#include "display/display.h"
#include "display/mipi/mipi.h"
#include "display/options.h"
#include "hardware/hardware.h"
#include "image/image.h"
#include "pixel/color.h"
#include "pixel/image.h"

namespace st7789 {

// Controller commands sent by the driver.
inline constexpr uint8_t SWRESET = mipi::SWRESET;
inline constexpr uint8_t SLPIN = mipi::SLPIN;
inline constexpr uint8_t SLPOUT = mipi::SLPOUT;
inline constexpr uint8_t NORON = mipi::NORON;
inline constexpr uint8_t INVOFF = mipi::INVOFF;
inline constexpr uint8_t INVON = mipi::INVON;
inline constexpr uint8_t DISPON = mipi::DISPON;
inline constexpr uint8_t CASET = mipi::CASET;
inline constexpr uint8_t RASET = mipi::RASET;
inline constexpr uint8_t RAMWR = mipi::RAMWR;
inline constexpr uint8_t VSCRDEF = 0x33;
inline constexpr uint8_t MADCTL = mipi::MADCTL;
inline constexpr uint8_t VSCRSADD = 0x37;
inline constexpr uint8_t COLMOD = mipi::COLMOD;
inline constexpr uint8_t GSCAN = 0x45;
inline constexpr uint8_t RAMCTRL = 0xB0;
inline constexpr uint8_t PORCTRL = 0xB2;
inline constexpr uint8_t FRCTRL2 = 0xC6;
inline constexpr uint8_t GMCTRP1 = 0xE0;
inline constexpr uint8_t GMCTRN1 = 0xE1;

// Further command codes of the controller, not sent by the driver.
inline constexpr uint8_t NOP = 0x00;
inline constexpr uint8_t RDDID = 0x04;
inline constexpr uint8_t RDDST = 0x09;
inline constexpr uint8_t PTLON = 0x12;
inline constexpr uint8_t DISPOFF = mipi::DISPOFF;
inline constexpr uint8_t RAMRD = 0x2E;
inline constexpr uint8_t PTLAR = 0x30;
inline constexpr uint8_t FRMCTR1 = 0xB1;
inline constexpr uint8_t RGBCTRL = 0xB1;
inline constexpr uint8_t FRMCTR2 = 0xB2;
inline constexpr uint8_t FRMCTR3 = 0xB3;
inline constexpr uint8_t INVCTR = 0xB4;
inline constexpr uint8_t DISSET5 = 0xB6;
inline constexpr uint8_t PWCTR1 = 0xC0;
inline constexpr uint8_t PWCTR2 = 0xC1;
inline constexpr uint8_t PWCTR3 = 0xC2;
inline constexpr uint8_t PWCTR4 = 0xC3;
inline constexpr uint8_t PWCTR5 = 0xC4;
inline constexpr uint8_t VMCTR1 = 0xC5;
inline constexpr uint8_t PWCTR6 = 0xFC;
inline constexpr uint8_t RDID1 = 0xDA;
inline constexpr uint8_t RDID2 = 0xDB;
inline constexpr uint8_t RDID3 = 0xDC;
inline constexpr uint8_t RDID4 = 0xDD;

// Bits of the MADCTL parameter.
inline constexpr uint8_t MADCTL_MY = mipi::MADCTL_MY;
inline constexpr uint8_t MADCTL_MX = mipi::MADCTL_MX;
inline constexpr uint8_t MADCTL_MV = mipi::MADCTL_MV;
inline constexpr uint8_t MADCTL_ML = mipi::MADCTL_ML;
inline constexpr uint8_t MADCTL_BGR = mipi::MADCTL_BGR;
inline constexpr uint8_t MADCTL_MH = mipi::MADCTL_MH;
inline constexpr uint8_t MADCTL_RGB = 0x00;

// The low nibble of the COLMOD parameter.
using ColorFormat = mipi::ColorFormat;
inline constexpr ColorFormat ColorRGB444 = mipi::ColorRGB444;
inline constexpr ColorFormat ColorRGB565 = mipi::ColorRGB565;
inline constexpr ColorFormat ColorRGB666 = mipi::ColorRGB666;

// Rotation codes, the same as display::Rotation.
inline constexpr display::Rotation NO_ROTATION = display::NoRotation;
inline constexpr display::Rotation ROTATION_90 = display::Rotate90;
inline constexpr display::Rotation ROTATION_180 = display::Rotate180;
inline constexpr display::Rotation ROTATION_270 = display::Rotate270;

// The FRCTRL2 parameter, named by the frame rate in hertz it gives.
using FrameRate = uint8_t;
inline constexpr FrameRate FRAMERATE_111 = 1;
inline constexpr FrameRate FRAMERATE_105 = 2;
inline constexpr FrameRate FRAMERATE_99 = 3;
inline constexpr FrameRate FRAMERATE_94 = 4;
inline constexpr FrameRate FRAMERATE_90 = 5;
inline constexpr FrameRate FRAMERATE_86 = 6;
inline constexpr FrameRate FRAMERATE_82 = 7;
inline constexpr FrameRate FRAMERATE_78 = 8;
inline constexpr FrameRate FRAMERATE_75 = 9;
inline constexpr FrameRate FRAMERATE_72 = 10;
inline constexpr FrameRate FRAMERATE_69 = 11;
inline constexpr FrameRate FRAMERATE_67 = 12;
inline constexpr FrameRate FRAMERATE_64 = 13;
inline constexpr FrameRate FRAMERATE_62 = 14;
inline constexpr FrameRate FRAMERATE_60 = 15;
inline constexpr FrameRate FRAMERATE_58 = 16;
inline constexpr FrameRate FRAMERATE_57 = 17;
inline constexpr FrameRate FRAMERATE_55 = 18;
inline constexpr FrameRate FRAMERATE_53 = 19;
inline constexpr FrameRate FRAMERATE_52 = 20;
inline constexpr FrameRate FRAMERATE_50 = 21;
inline constexpr FrameRate FRAMERATE_49 = 22;
inline constexpr FrameRate FRAMERATE_48 = 23;
inline constexpr FrameRate FRAMERATE_46 = 24;
inline constexpr FrameRate FRAMERATE_45 = 25;
inline constexpr FrameRate FRAMERATE_44 = 26;
inline constexpr FrameRate FRAMERATE_43 = 27;
inline constexpr FrameRate FRAMERATE_42 = 28;
inline constexpr FrameRate FRAMERATE_41 = 29;
inline constexpr FrameRate FRAMERATE_40 = 30;
inline constexpr FrameRate FRAMERATE_39 = 31;

// The largest accepted number of porch lines around the vertical sync.
inline constexpr int16_t MAX_VSYNC_SCANLINES = 254;

// The largest panel side the controller's memory (240 x 320) can address.
inline constexpr int kMaxSide = 320;

// How long SyncToScanLine waits for the awaited line: six frames at 60 Hz.
inline constexpr std::chrono::milliseconds kSyncTimeout{100};

// "rectangle coordinates outside display area", the one value returned by
// DrawRGBBitmap8 and DrawBitmap for a rectangle off the panel, so callers can
// compare it by identity.
inline const base::Error& errOutOfBounds = mipi::errOutOfBounds;

// "invalid panel size %dx%d: each side must be from 1 to 320".
base::Error invalidSize(int w, int h);

// The controller's waits around sleep-out: the next command may follow after
// 5 ms (supply and clock settling), sleep-in only after 120 ms.
inline constexpr std::chrono::milliseconds kSleepOutSettle = mipi::kSleepOutSettle;
inline constexpr std::chrono::milliseconds kSleepOutToSleepIn = mipi::kSleepOutToSleepIn;

// The columns and rows of the controller's 240 x 320 memory that the address
// window skips to reach a module's glass, in one rotation.
using Offset = mipi::Offset;

// One Offset per rotation code mod 4 (0, 90, 180 and 270 degrees).
using Offsets = mipi::Offsets;

// The offsets of the common modules, by glass size (unrotated width x
// height): a glass smaller than the memory is wired to a part of it, and
// reversing the columns (90 and 180 degrees) or the rows (180 and 270)
// counts from the memory's other edge.
//   240 x 320: none               240 x 240: rows 0 to 239
//   135 x 240: columns 52 to 186, rows 40 to 279
//   240 x 280: rows 20 to 299     172 x 320: columns 34 to 205
//   170 x 320: columns 35 to 204
// Any other size: none.
Offsets ModuleOffsets(int width, int height);

// The argument of Configure. A field left 0 takes the default in brackets.
struct Config {
  int16_t Width = 0;   // panel width in pixels [240]
  int16_t Height = 0;  // panel height in pixels [240]
  display::Rotation Rotation = display::NoRotation;
  int16_t RowOffset = 0;                // memory rows skipped when rotated by 180 or 270 degrees
  int16_t ColumnOffset = 0;             // memory columns skipped likewise
  Offsets Glass = {};                   // the module's offsets, added to the two above
  st7789::FrameRate FrameRate = 0;      // FRCTRL2 code [FRAMERATE_60]
  int16_t VSyncLines = 0;               // porch lines, 2 to MAX_VSYNC_SCANLINES [16]
  std::vector<uint8_t> PVGAMCTRL = {};  // positive gamma table, sent when 14 bytes long
  std::vector<uint8_t> NVGAMCTRL = {};  // negative gamma table, sent when 14 bytes long
};

// A device generic over its 16-bit pixel format T; the program uses
// pixel::RGB565BE. The drawing, the display contract, rotation, inversion,
// sleep and the backlight are the core's (mipi::Device); one call at a time.
template <class T>
class DeviceOf final : public mipi::Device<T> {
 public:
  DeviceOf(hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin, hardware::PinOutPtr dcPin, hardware::PinOutPtr csPin,
           hardware::PinOutPtr blPin);

  // Resets and initialises the controller, clears the panel to black and
  // switches the backlight on.
  base::Status Configure(const Config& cfg);

  // Scrolling and scan lines, in the controller's 320-line memory.
  void SetScroll(int16_t line);
  void SetScrollArea(int16_t topFixedArea, int16_t bottomFixedArea);
  void StopScroll();
  uint16_t GetScanLine();
  uint16_t GetLowestScanLine() const;
  uint16_t GetHighestScanLine() const;
  // Waits until the controller reports line s (0: until it comes back to 0),
  // at most kSyncTimeout.
  void SyncToScanLine(uint16_t s);
  void Sync() { SyncToScanLine(0); }

 private:
  int16_t columnOffsetCfg = 0;
  int16_t rowOffsetCfg = 0;
  Offsets glassOffsets = {};
  FrameRate frameRate = 0;
  int16_t vSyncLines = 0;
  bool syncTimeoutLogged = false;  // "scan line sync timed out" is logged once
};

// A device with these lines and every other field zero; sends nothing. csPin
// and dcPin may be null or hardware::InvalidPin(): such lines are not driven.
template <class T>
std::shared_ptr<DeviceOf<T>> New(hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin, hardware::PinOutPtr dcPin,
                                 hardware::PinOutPtr csPin, hardware::PinOutPtr blPin) {
  return std::make_shared<DeviceOf<T>>(std::move(bus), std::move(resetPin), std::move(dcPin), std::move(csPin),
                                       std::move(blPin));
}

// The registry factory of "st7789": reads size, rotate, port, dc, reset, cs
// and bl, opens and connects the port, configures the panel.
base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg);

// The "st7789" display type: its sizes (default 240x320, a side of 0 240,
// each side at most 320), the attributes it reads, the port's clock, MADCTL
// per rotation and the byte order. Its set-up is Configure's own, with the
// ST7789's commands, so the record brings its factory (newDisplay).
extern const mipi::PanelType kType;

extern template class DeviceOf<pixel::RGB565BE>;

}  // namespace st7789
