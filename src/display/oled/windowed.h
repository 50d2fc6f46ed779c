// The windowed refresh path of the OLED family: the SSD1306's horizontal
// addressing mode, each update written into a column and page window. It
// drives monochrome panels of the rows with windows (SSD1306 up to 128 x 64,
// SSD1315, SSD1309 without a charge pump) on I2C or on 4-wire SPI with a
// data/command line, and registers each of those rows as its display type.
//
// The driver keeps a copy of what the panel shows and sends, on each update,
// only the band of pages and the range of columns that changed.
//
// Use without a configuration block (a bench tool):
//
//   auto bus = hardware::OpenI2C("");
//   auto dev = oled::windowed::New(std::make_unique<oled::I2C>(*bus, 0x3c), oled::windowed::DefaultOptions);
//   pixel::VerticalLSB img(image::Rect(0, 0, 128, 64));
//   ... draw into img ...
//   (*dev)->Draw(img.Bounds(), img, {0, 0});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "display/oled/bus.h"
#include "display/oled/commands.h"
#include "display/oled/family.h"
#include "hardware/hardware.h"
#include "image/image.h"
#include "pixel/vertical.h"

namespace oled::windowed {

// Panel options.
struct Options {
  int W = 128;              // width in pixels: 8 to 128, a multiple of 8
  int H = 64;               // height in pixels: 8 to 64, a multiple of 8
  uint16_t Addr = 0x3C;     // bus address (the configuration path takes it from `addr`)
  bool Rotated = false;     // turned by 180 degrees
  bool Sequential = false;  // sequential instead of alternative COM pin configuration
  bool MirrorVertical = false;
  bool MirrorHorizontal = false;
  bool SwapTopBottom = false;               // COM left/right remap
  const oled::Variant* Variant = &SSD1306;  // the controller
};

inline const Options DefaultOptions{};

// Scroll direction: the controller's scroll set-up command byte.
enum ScrollDirection : uint8_t {
  Right = cmd::RightHorizontalScrollSetup,
  Left = cmd::LeftHorizontalScrollSetup,
  UpRight = cmd::VerticalAndRightHorizontalScrollSetup,
  UpLeft = cmd::VerticalAndLeftHorizontalScrollSetup,
};

// Interval between scroll steps, in frames: the controller's 3-bit code.
enum ScrollInterval : uint8_t {
  Frames2 = 7,
  Frames3 = 4,
  Frames4 = 5,
  Frames5 = 0,
  Frames25 = 6,
  Frames64 = 1,
  Frames128 = 2,
  Frames256 = 3,
};

// The 32 bytes of the initialisation block for opts.
std::vector<uint8_t> InitialisationBlock(const Options& opts);

class Dev;
using DevPtr = std::shared_ptr<Dev>;

// Validates the size, builds the driver and sends the initialisation block
// on `bus` (on an SPI port without a data/command line the first command
// fails: 3-wire SPI is not supported).
base::Result<DevPtr> New(BusPtr bus, const Options& opts);

// The display factory: a display block of type "ssd1306".
base::Result<display::DisplayPtr> newDevice(const config::Display& cfg);
// The same for a display block of the controller `v`.
base::Result<display::DisplayPtr> newDevice(const config::Display& cfg, const Variant& v);

class Dev final : public display::Display, public display::imageDrawer, public display::rester {
 public:
  // Use New.
  Dev(BusPtr bus, const Options& opts);

  // display::Display.
  image::Rectangle Bounds() const override { return rect_; }
  image::Model ColorModel() const override { return pixel::BitModel; }
  // Off (pixel::Monochrome 0) until something is drawn; then the drawn pixel,
  // opaque white or opaque black.
  image::Color At(int x, int y) const override;
  void Set(int x, int y, image::Color c) override;
  // Switches the panel off (display-off command). The bus stays open: the
  // next command block goes out with display-on in front of it, so drawing
  // after Halt switches the panel back on.
  base::Status Halt() override;
  // Sends what Set and Draw changed since the last update.
  base::Status Refresh() override;
  image::Point Size() const override { return rect_.Max; }
  std::string String() const override;

  // Copies src into the drawing surface over r (src read from sp) and updates
  // the panel. A pixel::VerticalLSB covering the whole panel, drawn over the
  // whole panel from (0, 0), is sent as it is.
  base::Status Draw(image::Rectangle r, const image::Image& src, image::Point sp);
  base::Status DrawImage(const image::Image& src) override { return Draw(rect_, src, {0, 0}); }
  // A whole frame already in the panel's layout (W * H / 8 bytes); returns
  // the number of bytes taken.
  base::Result<int> Write(std::span<const uint8_t> pixels);

  // Hardware scrolling of the lines startLine to endLine (-1: the bottom);
  // both multiples of 8. The next update sends the whole panel.
  base::Status Scroll(ScrollDirection o, ScrollInterval rate, int startLine, int endLine);
  base::Status StopScroll();
  base::Status SetContrast(uint8_t level);
  // The lowest contrast, or the display off; back to the full contrast of
  // the set-up, or on.
  base::Status SetRest(Rest rest) override;
  base::Status SetDisplayStartLine(uint8_t startLine);
  base::Status Invert(bool blackOnWhite);

  struct Band {
    int startPage = 0, endPage = 0, startCol = 0, endCol = 0;
    bool skip = false;
  };
  // The smallest band of pages and columns of next that differs from what the
  // panel shows; the whole panel after creation or a scroll.
  Band changedBand(std::span<const uint8_t> next);
  base::Status update(std::span<const uint8_t> next);
  base::Status sendCommand(std::span<const uint8_t> c);
  base::Status sendData(std::span<const uint8_t> c);

 private:
  BusPtr bus_;
  const Variant* variant_;
  image::Rectangle rect_;
  std::vector<uint8_t> buffer_;
  std::optional<pixel::VerticalLSB> next_;
  int startPage_, endPage_, startCol_, endCol_;
  bool scrolled_ = true;
  // Set by a Halt that reached the panel; the next command wakes it.
  bool halted_ = false;
  Rest rest_ = Rest::Awake;
};

}  // namespace oled::windowed
