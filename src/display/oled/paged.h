// The page refresh path of the OLED family: page addressing mode only, each
// page placed by its page and column commands. It drives monochrome panels of
// the rows without windows through the OLED panel bus (I2C or SPI), and
// registers each of those rows as its display type: "sh1106", and "sh1107"
// for its sibling with 128 common lines (128 x 128 and 64 x 128 modules, the
// latter also as 128 x 64 on its side).
//
// It knows four panel sizes (128 x 64, 64 x 48, 128 x 32, 96 x 16), keeps the
// frame in a packed 1-bit image and sends the whole frame, page by page from
// column 2, on every refresh. On SPI a page's three commands go in one
// transfer and nothing waits between transfers: the data sheet asks for
// waits around reset only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "display/oled/bus.h"
#include "display/oled/family.h"
#include "image/image.h"
#include "pixel/image.h"

namespace oled::paged {

// The panel's supply.
enum Supply : uint8_t {
  ExternalVcc = 1,    // supplied from outside
  ChargePumpVcc = 2,  // the controller's own charge pump
};

// A 0 in any field means its default: 128, 64 and ChargePumpVcc.
struct Config {
  int16_t Width = 0;
  int16_t Height = 0;
  Supply Vcc = Supply(0);
};

// The display factory: a display block of type "sh1106".
base::Result<display::DisplayPtr> newDevice(const config::Display& cfg);
// A display block of type "sh1107": the sizes of oled::SH1107, 128 x 128 when
// `size` is empty; any other size fails with "sh1107: no configuration for WxH".
// 128 x 64 is the 64 x 128 module turned on its side: its frame is drawn
// into the controller turned a quarter.
base::Result<display::DisplayPtr> newSH1107(const config::Display& cfg);
// A display block of the page-addressed controller `v` (a row of the family
// table without windows): the bus of oled::NewBus, v's set-up, the whole
// frame page by page from v's first column on every refresh.
base::Result<display::DisplayPtr> newDevice(const config::Display& cfg, const Variant& v);

class Device final : public display::Display, public display::imageDrawer, public display::rester {
 public:
  // pageCommandsTogether: each page's page and column commands go in one
  // transfer; otherwise one transfer a byte.
  explicit Device(BusPtr bus, const Variant& v = SH1106, bool pageCommandsTogether = false)
      : bus_(std::move(bus)), variant_(&v), pageCommandsTogether_(pageCommandsTogether) {}

  // Sets the size and supply, makes a blank frame and initialises the
  // controller, one command byte per transfer. A failing transfer does not
  // stop the sequence; the first failure is returned. A size the controller
  // set-up does not know fails with "sh1106: no configuration for WxH" after
  // the first 14 set-up bytes, and leaves the device as it was.
  base::Status Configure(const Config& cfg);

  // display::Display.
  image::Rectangle Bounds() const override { return {{0, 0}, {width_, height_}}; }
  image::Model ColorModel() const override { return pixel::MonochromeModel; }
  image::Color At(int x, int y) const override { return buffer_.At(x, y); }
  void Set(int x, int y, image::Color c) override { buffer_.Set(x, y, c); }
  // Switches the panel off (display-off command), then releases the bus.
  // The bus is released even when the command fails; the first failure is
  // returned.
  base::Status Halt() override;
  // Sends the whole frame. Every transfer is attempted; the first failure is
  // returned.
  base::Status Refresh() override;
  image::Point Size() const override { return {width_, height_}; }
  std::string String() const override { return std::string(variant_->Type) + "@" + bus_->String(); }

  // Copies img, read from its point (0, 0), into the frame and refreshes.
  base::Status DrawImage(const image::Image& img) override;
  void ClearBuffer() { buffer_.Clear(); }
  base::Status ClearDisplay();
  void SetPixel(int16_t x, int16_t y, image::Color c) {
    buffer_.SetPixel(x, y, pixel::FromColor<pixel::Monochrome>(c));
  }
  image::Color GetPixel(int16_t x, int16_t y) const { return At(x, y); }
  base::Status Command(uint8_t command);
  // The lowest contrast, or the display off; back to the set-up's contrast,
  // or on.
  base::Status SetRest(Rest rest) override;
  base::Status Tx(std::span<const uint8_t> data, bool isCommand) { return bus_->Tx(data, isCommand); }

  int16_t bufferSize() const { return bufferSize_; }
  Supply vcc() const { return vcc_; }

 private:
  // The row's own set-up list, for the sizes of the row.
  base::Status configureOwn(const Config& cfg);
  // A frame of w x h and the supply it was set up for.
  void makeFrame(int w, int h, Supply vcc);
  // The 128 x 64 frame turned a quarter into the controller's 16 pages of 64
  // columns: frame pixel (x, y) on column 63 - y, row x.
  base::Status refreshTurned();

  BusPtr bus_;
  const Variant* variant_;
  const bool pageCommandsTogether_;
  pixel::Image<pixel::Monochrome> buffer_;
  int16_t width_ = 0;
  int16_t height_ = 0;
  int16_t bufferSize_ = 0;
  Supply vcc_ = Supply(0);
  uint8_t contrast_ = 0;  // what the set-up sent, for waking from a dim rest
  Rest rest_ = Rest::Awake;
  std::vector<uint8_t> page_;  // one page in the controller's format, reused
};

}  // namespace oled::paged
