// A 256 x 32 OLED panel with a Solomon Systech SSD1326 controller on I2C.
//
// The device is a drawable image: drawing changes its 1-bit frame buffer only,
// and Refresh sends the whole buffer to the panel. It is not a registered
// display driver; the bench tool panelprobe uses it directly.
//
//   auto dev = ssd1326::NewI2C(bus, 0x3c);   // configured, or the first error
//   (*dev)->Set(0, 0, pixel::Monochrome(1));
//   (*dev)->Refresh();
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "display/hal.h"
#include "hardware/hardware.h"
#include "image/image.h"
#include "pixel/gray.h"

namespace ssd1326 {

// The panel this driver knows: no reset line, 100 ms reset levels, 256 x 32.
extern const display::MonochromeDisplayInfo defaultInfo;

class Device final : public image::Drawable {
 public:
  Device(std::unique_ptr<display::MonochromeDisplay> hal, std::unique_ptr<pixel::MonochromeImage> buf)
      : hal(std::move(hal)), buf(std::move(buf)) {}

  // The controller set-up: reset pulse, then the whole command block in one
  // write.
  base::Status configure();
  // Sends the whole frame buffer: column and row ranges (their failures are
  // ignored), then the pixels in 16-byte data writes; the first failing write
  // ends it.
  base::Status Refresh();
  // Turns every pixel of the frame buffer off (the panel changes with the
  // next Refresh).
  void Clear() { buf->Clear(); }

  image::Rectangle Bounds() const override { return buf->Bounds(); }
  image::Model ColorModel() const override { return buf->ColorModel(); }
  image::Color At(int x, int y) const override { return buf->At(x, y); }
  void Set(int x, int y, image::Color c) override { buf->Set(x, y, c); }

  std::unique_ptr<display::MonochromeDisplay> hal;
  std::unique_ptr<pixel::MonochromeImage> buf;
};

// The panel at addr (0 means 0x3C) on bus, configured. The bus stays the
// caller's to close. A failure of the set-up is returned unchanged.
base::Result<std::unique_ptr<Device>> NewI2C(hardware::I2CBusPtr bus, uint16_t addr);

}  // namespace ssd1326
