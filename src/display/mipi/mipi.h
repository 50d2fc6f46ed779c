// The MIPI display command set that the colour TFT controllers share
// (ST7789, ST7735, ILI9341, GC9A01 and their kin), on an SPI port with GPIO
// lines for reset, backlight and an optional data/command select.
//
// One core owns what every such controller does alike: command framing with
// the data/command line (or 9-bit words without one), chip-select bracketing,
// the address window (CASET, RASET, RAMWR) with the module's offsets in each
// rotation, memory access control (MADCTL) per rotation, the pixel encoding
// and its byte order, batched fills and whole pictures, inversion, sleep and
// the backlight. A controller is then a Panel (its memory, its MADCTL per
// rotation, its byte order) and an init list of its own commands:
//
//   static const mipi::Command kInit[] = {{FRMCTR1, {0x01, 0x2C, 0x2D}}, {mipi::INVOFF}};
//   dev->Start({.Width = 128, .Height = 160, .Init = kInit, ...});
//
// Drawing goes straight to the panel's memory: the device keeps no frame for
// fills, only one reusable batch line; pictures are encoded into one frame
// kept between calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "config/structure.h"
#include "display/display.h"
#include "display/options.h"
#include "hardware/hardware.h"
#include "image/image.h"
#include "pixel/color.h"
#include "pixel/image.h"

namespace mipi {

// The commands of the shared command set that the core sends.
inline constexpr uint8_t SWRESET = 0x01;
inline constexpr uint8_t SLPIN = 0x10;
inline constexpr uint8_t SLPOUT = 0x11;
inline constexpr uint8_t NORON = 0x13;
inline constexpr uint8_t INVOFF = 0x20;
inline constexpr uint8_t INVON = 0x21;
inline constexpr uint8_t DISPOFF = 0x28;
inline constexpr uint8_t DISPON = 0x29;
inline constexpr uint8_t CASET = 0x2A;
inline constexpr uint8_t RASET = 0x2B;
inline constexpr uint8_t RAMWR = 0x2C;
inline constexpr uint8_t MADCTL = 0x36;
inline constexpr uint8_t COLMOD = 0x3A;

// Bits of the MADCTL parameter.
inline constexpr uint8_t MADCTL_MY = 0x80;
inline constexpr uint8_t MADCTL_MX = 0x40;
inline constexpr uint8_t MADCTL_MV = 0x20;
inline constexpr uint8_t MADCTL_ML = 0x10;
inline constexpr uint8_t MADCTL_BGR = 0x08;
inline constexpr uint8_t MADCTL_MH = 0x04;

// The low nibble of the COLMOD parameter (the high nibble, 5, is the RGB
// interface's format, which these panels do not use).
using ColorFormat = uint8_t;
inline constexpr ColorFormat ColorRGB444 = 3;
inline constexpr ColorFormat ColorRGB565 = 5;
inline constexpr ColorFormat ColorRGB666 = 7;

// The controller's waits around sleep-out: the next command may follow after
// 5 ms (supply and clock settling), sleep-in only after 120 ms.
inline constexpr std::chrono::milliseconds kSleepOutSettle{5};
inline constexpr std::chrono::milliseconds kSleepOutToSleepIn{120};

// "rectangle coordinates outside display area", the one value returned by
// DrawRGBBitmap8 and DrawBitmap for a rectangle off the panel, so callers can
// compare it by identity.
extern const base::Error errOutOfBounds;

// The columns and rows of the controller's memory that the address window
// skips to reach a module's glass, in one rotation.
struct Offset {
  int16_t Column = 0;
  int16_t Row = 0;
  bool operator==(const Offset&) const = default;
};

// One Offset per rotation code mod 4 (0, 90, 180 and 270 degrees).
using Offsets = std::array<Offset, 4>;

// What a controller is to the core.
struct Panel {
  const char* Name = "";  // the display's String(), "st7789"
  // The MADCTL parameter for each rotation code mod 4, BGR excluded: the
  // first shows the glass upright, the others turn it by 90, 180 and 270
  // degrees clockwise.
  std::array<uint8_t, 4> Madctl = {0x00, MADCTL_MX | MADCTL_MV, MADCTL_MY | MADCTL_MX, MADCTL_MY | MADCTL_MV};
  // 16-bit pixels go out low byte first, as the packed images hold them (the
  // controller is told so in its init list); otherwise high byte first, as
  // the command set's serial interface reads them by default.
  bool LittleEndian = false;
};

// Where a module's glass lies in memory, in the memory's own columns and
// rows (nothing mirrored or exchanged).
struct Glass {
  int Width = 0, Height = 0;
  int Column = 0, Row = 0;
};

// The window offsets, per rotation, that reach the glass g in a memory of
// cols x rows under the MADCTL parameters given: the reversed columns (MX) or
// rows (MY) count from the memory's far edge, and MV exchanges the two.
Offsets GlassOffsets(int cols, int rows, const Glass& g, const std::array<uint8_t, 4>& madctl);

// One command of an init list: its code, its parameters, and how long to wait
// after it.
struct Command {
  uint8_t Code = 0;
  std::vector<uint8_t> Params = {};
  std::chrono::milliseconds Wait{0};
};

// What Start brings the controller to.
struct Setup {
  int16_t Width = 0, Height = 0;  // the glass, unrotated
  display::Rotation Rotation = display::NoRotation;
  mipi::Offsets Window = {};            // window offsets per rotation
  bool BGR = false;                     // MADCTL_BGR on every MADCTL
  std::span<const Command> Init = {};   // the controller's own commands, before the first MADCTL
  std::span<const Command> Later = {};  // after the panel has been cleared, before NORON and DISPON
};

// Logs "start display configuration" when made and "ended display
// configuration" with the time spent when it goes, on every way out of a
// controller's Configure.
class ConfigTimer {
 public:
  explicit ConfigTimer(const base::log::Entry& log);
  ~ConfigTimer();
  ConfigTimer(const ConfigTimer&) = delete;
  ConfigTimer& operator=(const ConfigTimer&) = delete;

 private:
  const base::log::Entry& log_;
  std::chrono::nanoseconds start_;
};

// The device of one controller, generic over its 16-bit pixel format T; the
// program uses pixel::RGB565BE. One call at a time: the command, parameter,
// batch and frame buffers are the device's own and reused by every call.
template <class T>
class Device : public display::Display,
               public display::imageDrawer,
               public display::imageDrawerAt,
               public display::rester {
 public:
  Device(const Panel& panel, hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin, hardware::PinOutPtr dcPin,
         hardware::PinOutPtr csPin, hardware::PinOutPtr blPin);

  // The display contract.
  // Always black: the panel is never read back.
  image::Color At(int x, int y) const override;
  image::Rectangle Bounds() const override;
  image::Model ColorModel() const override;
  // Switches the backlight off; the controller stays on and the device usable.
  // Without a backlight line: display off, then sleep in.
  base::Status Halt() override;
  base::Status Refresh() override { return {}; }
  void Set(int x, int y, image::Color c) override;
  image::Point Size() const override;
  std::string String() const override { return panel.Name; }

  // Resets the controller and brings it up: reset line, SWRESET, SLPOUT,
  // COLMOD, the init list, MADCTL, the panel cleared to black, the later
  // list, NORON, DISPON, backlight on (when there is a line for it). Only
  // the reset line, NORON, DISPON, the final chip-select release and the
  // backlight report failures: a panel that missed an earlier command still
  // gets the rest of the sequence.
  base::Status Start(const Setup& s);

  base::Status SetRotation(display::Rotation r);
  display::Rotation Rotation() const { return rotation; }
  void SetColorFormat(ColorFormat f);

  // Drawing. Sizes are the logical (rotated) ones.
  std::pair<int16_t, int16_t> Size16() const;
  base::Status Display() { return {}; }
  base::Status FillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c);
  void FillScreen(T c);
  void SetPixel(int16_t x, int16_t y, T c);
  void DrawFastHLine(int16_t x0, int16_t x1, int16_t y, T c);
  void DrawFastVLine(int16_t x, int16_t y0, int16_t y1, T c);
  // Fills the rectangle with the colours, row by row; alpha is ignored.
  base::Status FillRectangleWithBuffer(int16_t x, int16_t y, int16_t w, int16_t h,
                                       std::span<const image::RGBAColor> colors);
  // Sends data unchanged as the pixels of the rectangle.
  base::Status DrawRGBBitmap8(int16_t x, int16_t y, std::span<const uint8_t> data, int16_t w, int16_t h);
  // The packed image's pixels, in the panel's byte order.
  base::Status DrawBitmap(int16_t x, int16_t y, const pixel::Image<T>& bitmap);
  // The whole panel from the picture's points (0, 0) to (W, H).
  base::Status DrawImage(const image::Image& img) override;
  // The picture placed with its top-left corner at (x, y), clipped to the panel.
  base::Status DrawImageAt(int x, int y, const image::Image& img) override;

  // Power.
  void InvertColors(bool b);
  // true: SLPIN, no sooner than kSleepOutToSleepIn after the last SLPOUT,
  // then 5 ms; false: SLPOUT, then kSleepOutSettle. Always succeeds.
  base::Status Sleep(bool b);
  void IsBGR(bool b) { isBGR = b; }
  void EnableBacklight(bool b);
  // The backlight pin is only on or off: dimming and off both switch it off.
  // Without a backlight line the glass goes dark by command: display off,
  // then sleep in; awake again is sleep out, then display on.
  base::Status SetRest(Rest rest) override;

  // The primitives, without chip select.
  base::Status sendCommand(uint8_t command, std::span<const uint8_t> data = {});
  base::Status startWrite();
  base::Status endWrite();
  // Programs the window and opens a memory write. All three commands are
  // sent; the first failure is returned.
  base::Status setWindow(int16_t x, int16_t y, int16_t w, int16_t h);
  // Sets the offsets in force for r and sends its MADCTL.
  base::Status setRotation(display::Rotation r);
  void setColorFormat(ColorFormat f);
  base::Status fillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c);
  void fillScreen(T c);
  // The batch line, made on first use.
  pixel::Image<T>& getBuffer();

  base::log::Entry log;

 protected:
  bool refused(int x, int y, int w, int h) const;
  bool hasBacklight() const;
  // Display off and sleep in (dark true), or sleep out and display on.
  base::Status darkByCommand(bool dark);
  // One write of command (data false) or data bytes, as 9-bit words when
  // the panel has no data/command line.
  base::Status tx(std::span<const uint8_t> bytes, bool data);
  // The pixel as its bytes go on the wire, in the packed image's layout.
  T onWire(T c) const;
  // Sends the batch line until `pixels` pixels are sent, the last batch cut
  // short; the first failing transfer ends it.
  base::Status sendBatches(const pixel::Image<T>& line, int32_t pixels);
  // Writes `bytes` in chunks of 2 x batchLength bytes.
  base::Status sendChunks(std::span<const uint8_t> bytes);
  // A w x h view of the frame of DrawImage and DrawImageAt, whose storage is
  // kept between calls.
  pixel::Image<T> frameOf(int w, int h);
  // Encodes the picture's points origin to origin + (w, h) into the frame and
  // returns its bytes.
  std::span<const uint8_t> encodePicture(const image::Image& img, image::Point origin, int w, int h);
  template <bool Swap>
  std::span<const uint8_t> encodePictureAs(const image::Image& img, image::Point origin, int w, int h);

  const Panel panel;
  hardware::SPIConnPtr bus;
  hardware::PinOutPtr dcPin;
  hardware::PinOutPtr resetPin;
  hardware::PinOutPtr csPin;
  hardware::PinOutPtr blPin;
  const bool words9;  // no data/command line: 9-bit words carry it
  int16_t width = 0;
  int16_t height = 0;
  Offsets offsets = {};
  int16_t columnOffset = 0;
  int16_t rowOffset = 0;
  display::Rotation rotation = display::NoRotation;
  int32_t batchLength = 0;
  pixel::Image<T> batchData;
  bool isBGR = false;
  uint8_t cmdBuf[1] = {};
  uint8_t buf[6] = {};
  std::vector<uint8_t> words;                        // the 9-bit words of the last write
  pixel::Image<T> frame;                             // DrawImage's frame, reused between calls
  std::optional<std::chrono::nanoseconds> sleptOut;  // when the last SLPOUT went out
  bool darkened = false;                             // off and asleep by command
};

// What a display block names for a colour panel, opened and looked up.
struct Wiring {
  base::log::Entry Log;  // with "type" and "name"
  display::Dimensions Size;
  display::Rotation Rotation = display::NoRotation;
  hardware::SPIConnPtr Conn;
  hardware::PinOutPtr Reset, DC, CS, BL;
};

// The attributes a controller's factory reads through Connect (a wire that
// reads its frequency).
inline constexpr std::string_view kReads[] = {"size", "port", "frequency", "rotate", "reset", "dc", "cs", "bl"};

// How a controller's factory reads its block.
struct Wire {
  const char* Type = "";
  int DefaultWidth = 240, DefaultHeight = 320;  // for an empty size or side
  int MaxWidth = 240, MaxHeight = 320;          // the largest glass; a larger side is refused
  hardware::Frequency Frequency;                // the clock when `frequency` is empty
  bool ReadFrequency = true;                    // whether `frequency` is read at all
  bool OnlyLargest = false;                     // the largest glass is the only one: other sizes refused
  bool BacklightOptional = false;               // an empty `bl`: the backlight is tied on
};

// Reads size, rotate, port, dc, reset, cs, bl (and frequency when the wire
// reads it), opens the port and connects it in mode 0: 8-bit words with a
// data/command line, 9-bit without one. A named chip select must exist but
// is not driven: the port's own chip select does the selecting. An empty
// `bl` leaves Wiring::BL null where the wire allows it. Errors:
// the parsers' and the port's unchanged, "invalid <role> pin: %w",
// "invalid panel size %dx%d: ..." for a side of 0 or below, or above the
// largest.
base::Result<Wiring> Connect(const config::Display& cfg, const Wire& wire);

// "invalid panel size %dx%d: ..." with the wire's largest sides.
base::Error InvalidSize(const Wire& wire, int w, int h);

// A controller that is nothing but the core, an init list and its modules.
struct Module {
  int MemoryColumns = 0, MemoryRows = 0;  // the frame memory as the module straps it
  mipi::Glass Glass;                      // where the glass lies in it
  bool Inverted = false;                  // IPS glass: true colours under INVON
};

struct Controller {
  mipi::Panel Panel;
  mipi::Wire Wire;
  bool BGR = false;                                     // sub-pixels blue-green-red: MADCTL_BGR on every MADCTL
  std::span<const Command> Init = {};                   // after COLMOD; INVON or INVOFF follows as the module asks
  Module (*ModuleOf)(int width, int height) = nullptr;  // the module of a glass of this size
};

using Device565 = Device<pixel::RGB565BE>;

// A device of the controller on these lines; sends nothing.
std::shared_ptr<Device565> New(const Controller& c, hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin,
                               hardware::PinOutPtr dcPin, hardware::PinOutPtr csPin, hardware::PinOutPtr blPin);

// Brings the controller up on a glass of width x height (0: the wire's
// default side) in rotation r: the core's sequence with the controller's init
// list, the module's inversion and offsets. A side above the wire's largest
// is refused with InvalidSize and nothing sent.
base::Status Configure(Device565& d, const Controller& c, int width, int height, display::Rotation r);

// The registry factory of such a controller: Connect, New, Configure.
base::Result<display::DisplayPtr> NewDisplay(const config::Display& cfg, const Controller& c);

extern template class Device<pixel::RGB565BE>;

}  // namespace mipi
