// Solomon Systech SSD1322 greyscale OLED panels (256 x 64, 3.12") on a 4-wire
// SPI port with data/command, chip-select and reset lines: 16 grey levels,
// two pixels a byte.
//
// The driver keeps the picture in a 4-bit grey frame (pixel::Gray4Image)
// laid out as the controller's memory takes it, and sends the rows that
// changed since the last transfer; Refresh sends what Set has changed.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "display/oled/bus.h"
#include "pixel/gray4.h"

namespace ssd1322 {

// Controller commands.
inline constexpr uint8_t ENABLE_GRAY_TABLE = 0x00;
inline constexpr uint8_t SET_COLUMN_ADDRESS = 0x15;
inline constexpr uint8_t WRITE_RAM = 0x5C;
inline constexpr uint8_t SET_ROW_ADDRESS = 0x75;
inline constexpr uint8_t SET_REMAP = 0xA0;
inline constexpr uint8_t SET_START_LINE = 0xA1;
inline constexpr uint8_t SET_DISPLAY_OFFSET = 0xA2;
inline constexpr uint8_t DISPLAY_NORMAL = 0xA6;
inline constexpr uint8_t FUNCTION_SELECTION = 0xAB;
inline constexpr uint8_t DISPLAY_OFF = 0xAE;
inline constexpr uint8_t DISPLAY_ON = 0xAF;
inline constexpr uint8_t SET_PHASE_LENGTH = 0xB1;
inline constexpr uint8_t SET_CLOCK = 0xB3;
inline constexpr uint8_t SET_VSL = 0xB4;
inline constexpr uint8_t SET_SECOND_PRECHARGE = 0xB6;
inline constexpr uint8_t DEFAULT_GRAY_TABLE = 0xB9;
inline constexpr uint8_t SET_PRECHARGE = 0xBB;
inline constexpr uint8_t SET_VCOMH = 0xBE;
inline constexpr uint8_t SET_CONTRAST = 0xC1;
inline constexpr uint8_t MASTER_CURRENT = 0xC7;
inline constexpr uint8_t SET_MUX_RATIO = 0xCA;
inline constexpr uint8_t DISPLAY_ENHANCEMENT = 0xD1;
inline constexpr uint8_t SET_COMMAND_LOCK = 0xFD;

// The controller's memory: 120 column addresses of four pixels (480
// segments), 128 rows.
inline constexpr int kColumnAddresses = 120;
inline constexpr int kRows = 128;

class Dev final : public display::Display, public display::imageDrawer {
 public:
  // A panel of width x height on the middle segments of the memory, its rows
  // from the top; the controller is set up and cleared.
  static base::Result<std::shared_ptr<Dev>> New(oled::BusPtr bus, int width, int height);

  image::Rectangle Bounds() const override { return frame_.Rect; }
  image::Model ColorModel() const override { return pixel::Gray4Model; }
  // The level last drawn there.
  image::Color At(int x, int y) const override { return frame_.Level(x, y); }
  // Into the frame; Refresh sends it.
  void Set(int x, int y, image::Color c) override { frame_.Set(x, y, c); }
  // Display off; the next transfer switches it on again.
  base::Status Halt() override;
  // Sends the rows that changed.
  base::Status Refresh() override;
  image::Point Size() const override { return frame_.Rect.Max; }
  std::string String() const override { return "ssd1322"; }
  // The picture's points (0, 0) to (W, H) in the nearest of 16 grey levels;
  // points outside it black. Sends the rows that changed.
  base::Status DrawImage(const image::Image& img) override;

  const pixel::Gray4Image& Frame() const { return frame_; }

  Dev(oled::BusPtr bus, int width, int height);

 private:
  base::Status command(uint8_t c, std::initializer_list<uint8_t> params = {});
  base::Status init();
  base::Status send(int firstRow, int endRow);

  oled::BusPtr bus_;
  pixel::Gray4Image frame_;
  std::vector<uint8_t> sent_;  // the frame as the panel has it
  uint8_t firstColumn_ = 0;    // the column address of the glass's first four pixels
  bool on_ = false;
};

// The registry factory of "ssd1322": reads size (default 256x64; the width a
// multiple of 8 up to 480, the height from 16 to 128), port, dc, reset, cs and
// frequency (default 10MHz).
base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg);

}  // namespace ssd1322
