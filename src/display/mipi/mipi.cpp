// The shared core of the colour TFT controllers: set-up sequence, framing,
// window, rotation, fills, pictures and power.
#include "display/mipi/mipi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "hardware/pin.h"
#include "image/draw.h"

namespace mipi {
namespace {

using hardware::Level;
using namespace std::chrono_literals;

// Reads the current hardware backend's clock; ConfigTimer and the sleep-out spacing both measure
// with it.
std::chrono::nanoseconds now() { return hardware::CurrentBackend().GetClock().Now(); }

// A picture's 16-bit channels as a pixel: for RGB565BE red in bits 15-11,
// green in 10-5, blue in 4-0, from the top bits of each channel.
template <class T>
inline T encode(const image::RGBA64Value& c) {
  // Worked example: R=0xFFFF, G=0x8000, B=0x0000 gives 0xF800 | 0x0400 | 0 = 0xFC00. Other formats
  // go through FromColor with the colour rebuilt from the value.
  if constexpr (std::same_as<T, pixel::RGB565BE>) {
    return T(uint16_t((c.R & 0xF800) | ((c.G & 0xFC00) >> 5) | (c.B >> 11)));
  } else {
    return pixel::FromColor<T>(image::RGBA64Color::From(c));
  }
}

// The rows r of an 8-bit planar picture straight into the 16-bit frame of w
// pixels per row whose (0, 0) shows the picture's point origin; px makes a
// pixel from the picture's bytes of one point, stored with its bytes
// exchanged when Swap holds.
template <bool Swap, class Img, class Px>
inline void encodePlanar8(const Img& s, image::Rectangle r, image::Point origin, int w, uint8_t* frame, Px px) {
  // Destination offsets are relative to origin, so r must lie inside origin to origin + (w, h).
  // The caller passes the area already clipped to the picture.
  for (int y = r.Min.Y; y < r.Max.Y; ++y) {
    const uint8_t* p = &s.Pix[s.PixOffset(r.Min.X, y)];
    uint8_t* d = frame + 2 * (size_t(y - origin.Y) * size_t(w) + size_t(r.Min.X - origin.X));
    for (int x = r.Min.X; x < r.Max.X; ++x, p += Img::kChannels, d += 2) {
      // encodePicture sets Swap for a panel that takes the high byte first, so the bytes stored in
      // the frame match what goes on the wire.
      uint16_t v = px(p).V;
      if constexpr (Swap) v = std::byteswap(v);
      std::memcpy(d, &v, 2);
    }
  }
}

// The decoded 8-bit pictures, and paletted ones, without a colour value or a
// call per pixel, equal bit for bit to encoding their RGBA: an 8-bit channel
// c widens to c * 0x101, whose top bits are those of c. False for any other
// picture.
template <bool Swap>
inline bool encodeRGB565Fast(const image::Image& img, image::Rectangle r, image::Point origin, int w, uint8_t* frame) {
  using pixel::NewColor;
  using pixel::RGB565BE;
  // Each dynamic_cast matches one concrete type, and each branch encodes all of r, so the generic
  // walk is skipped whenever one matches.
  if (auto* s = dynamic_cast<const image::RGBA*>(&img)) {
    encodePlanar8<Swap>(*s, r, origin, w, frame, [](const uint8_t* p) { return NewColor<RGB565BE>(p[0], p[1], p[2]); });
    return true;
  }
  if (auto* s = dynamic_cast<const image::NRGBA*>(&img)) {
    encodePlanar8<Swap>(*s, r, origin, w, frame, [](const uint8_t* p) {
      // Opaque points skip the premultiply. Other points are premultiplied with alpha widened to
      // 16 bits (0x80 becomes 0x8080) and then encoded as the generic path would encode them.
      if (p[3] == 0xFF) return NewColor<RGB565BE>(p[0], p[1], p[2]);
      const uint32_t a = uint32_t(p[3]) * 0x101;
      return encode<RGB565BE>(
          {image::detail::premul8(p[0], a), image::detail::premul8(p[1], a), image::detail::premul8(p[2], a), a});
    });
    return true;
  }
  if (auto* s = dynamic_cast<const image::Gray*>(&img)) {
    // Gray copies its one byte into all three channels.
    encodePlanar8<Swap>(*s, r, origin, w, frame, [](const uint8_t* p) { return NewColor<RGB565BE>(p[0], p[0], p[0]); });
    return true;
  }
  if (auto* s = dynamic_cast<const image::Paletted*>(&img)) {
    // Each entry encoded once, from the RGBA it reads as.
    std::array<uint16_t, 256> table;
    for (unsigned i = 0; i < table.size(); ++i) {
      uint16_t v = encode<RGB565BE>(s->Entry(i).RGBA()).V;
      if constexpr (Swap) v = std::byteswap(v);
      table[i] = v;
    }
    for (int y = r.Min.Y; y < r.Max.Y; ++y) {
      const uint8_t* p = &s->Pix[s->PixOffset(r.Min.X, y)];
      uint8_t* d = frame + 2 * (size_t(y - origin.Y) * size_t(w) + size_t(r.Min.X - origin.X));
      for (int x = r.Min.X; x < r.Max.X; ++x, ++p, d += 2) std::memcpy(d, &table[*p], 2);
    }
    return true;
  }
  // The caller then falls back to encoding point by point.
  return false;
}

}  // namespace

const base::Error errOutOfBounds = base::New("rectangle coordinates outside display area");

// Worked example: memory 240x320, glass 240x280 at row 20, MADCTL MX|MV. The column is 240-0-240 =
// 0, the row stays 20, and MV swaps them into Column 20, Row 0.
Offsets GlassOffsets(int cols, int rows, const GlassArea& g, const std::array<uint8_t, 4>& madctl) {
  Offsets out;
  for (size_t r = 0; r < 4; ++r) {
    const uint8_t m = madctl[r];
    // The first memory column and row of the glass, counted the way the
    // address counters run after the mirrors.
    const int column = (m & MADCTL_MX) != 0 ? cols - g.Column - g.Width : g.Column;
    const int row = (m & MADCTL_MY) != 0 ? rows - g.Row - g.Height : g.Row;
    out[r] = (m & MADCTL_MV) != 0 ? Offset{int16_t(row), int16_t(column)} : Offset{int16_t(column), int16_t(row)};
  }
  return out;
}

// Holds a reference to the log entry, so the entry must outlive the timer.
ConfigTimer::ConfigTimer(const base::log::Entry& log) : log_(log), start_(now()) {
  log_.Trace("start display configuration");
}

ConfigTimer::~ConfigTimer() {
  // Measured from construction, so the time covers all of Configure, including a failed bring-up.
  const std::chrono::duration<double, std::milli> d = now() - start_;
  log_.With({{"duration", fmt::format("{:.3f}ms", d.count())}}).Trace("ended display configuration");
}

// words9 reads this->dcPin because the parameter has already been moved into the member. This
// relies on words9 being declared after dcPin, and it fixes the framing mode for the device's
// life.
template <class T>
Device<T>::Device(const PanelType& type, hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin,
                  hardware::PinOutPtr dcPin, hardware::PinOutPtr csPin, hardware::PinOutPtr blPin)
    : type(type),
      bus(std::move(bus)),
      dcPin(std::move(dcPin)),
      resetPin(std::move(resetPin)),
      csPin(std::move(csPin)),
      blPin(std::move(blPin)),
      words9(!hardware::IsValidPinOut(this->dcPin)) {
  auto name = [](const hardware::PinOutPtr& p) { return p ? p->String() : std::string(); };
  log = base::log::With({{"display", std::string(type.Name)},
                         {"pin_reset", name(this->resetPin)},
                         {"pin_dc", name(this->dcPin)},
                         {"pin_cs", name(this->csPin)},
                         {"pin_bl", name(this->blPin)}});
}

// ---------------------------------------------------------------------------
// The display contract

template <class T>
image::Color Device<T>::At(int, int) const {
  return image::Gray16Color{0};
}

template <class T>
image::Rectangle Device<T>::Bounds() const {
  const auto [w, h] = Size16();
  return image::Rect(0, 0, w, h);
}

template <class T>
image::Model Device<T>::ColorModel() const {
  return image::RGBAModel;
}

template <class T>
bool Device<T>::hasBacklight() const {
  // Any valid pin counts as a backlight; otherwise power changes go through the command path.
  return hardware::IsValidPinOut(blPin);
}

template <class T>
base::Status Device<T>::Halt() {
  // Without a line, halting goes through darkByCommand, which does nothing when the panel is
  // already dark.
  if (!hasBacklight()) return darkByCommand(true);
  return blPin->Out(Level::Low);
}

// Errors are dropped; coordinates are logical and are checked by refused inside fillRectangle.
template <class T>
void Device<T>::Set(int x, int y, image::Color c) {
  (void)FillRectangle(int16_t(x), int16_t(y), 1, 1, pixel::FromColor<T>(c));
}

template <class T>
image::Point Device<T>::Size() const {
  const auto [w, h] = Size16();
  return {w, h};
}

template <class T>
std::pair<int16_t, int16_t> Device<T>::Size16() const {
  // Any rotation other than 0 and 180 swaps the sides; e.g. a 240x320 glass at 90 degrees is 320
  // wide and 240 high.
  if (rotation == display::NoRotation || rotation == display::Rotate180) return {width, height};
  return {height, width};
}

// ---------------------------------------------------------------------------
// Set-up

template <class T>
base::Status Device<T>::Start(const StartOptions& s) {
  // Geometry is recorded first because every later step (batch length, window, the clearing fill)
  // reads these fields.
  width = s.Width;
  height = s.Height;
  rotation = s.Rotation;
  offsets = s.Window;
  isBGR = s.BGR;
  // The batch line holds one longest side, rounded up to even; e.g. 135x240 gives 240, and 135x135
  // gives 136.
  batchLength = std::max(width, height);
  if (batchLength % 2 != 0) batchLength++;
  log.Trace(fmt::format("{} batch length", batchLength));

  log.Debug("reset device");
  // The pulse ends with the line high, so the controller is out of hardware reset before SWRESET
  // follows.
  if (auto st = resetPin->Out(Level::High); !st) return st;
  hardware::Sleep(50ms);
  if (auto st = resetPin->Out(Level::Low); !st) return st;
  hardware::Sleep(50ms);
  if (auto st = resetPin->Out(Level::High); !st) return st;
  hardware::Sleep(50ms);

  (void)startWrite();
  (void)sendCommand(SWRESET);
  (void)endWrite();
  hardware::Sleep(150ms);

  (void)startWrite();
  (void)sendCommand(SLPOUT);
  // The time of SLPOUT is kept so a later Sleep(true) can keep the required distance before
  // sleep-in.
  sleptOut = now();
  hardware::Sleep(kSleepOutSettle);
  // The format follows T: RGB444BE selects 12-bit pixels, and anything else selects 16-bit RGB565.
  if constexpr (std::same_as<T, pixel::RGB444BE>) {
    setColorFormat(ColorRGB444);
  } else {
    setColorFormat(ColorRGB565);
  }
  hardware::Sleep(10ms);
  // Failures of init entries are ignored; an entry's Wait, when set, follows its command.
  const auto run = [this](std::span<const Command> list) {
    for (const Command& c : list) {
      (void)sendCommand(c.Code, c.Params);
      if (c.Wait > 0ms) hardware::Sleep(c.Wait);
    }
  };
  // Order matters: the controller's list runs before MADCTL, and the clearing fill needs both the
  // rotation and the window in force.
  run(s.Init);
  (void)setRotation(rotation);
  (void)setWindow(0, 0, width, height);
  // Clears the whole logical area to T{} while DISPON has not yet been sent.
  fillScreen(T{});
  run(s.Later);
  if (auto st = sendCommand(NORON); !st) return st;
  hardware::Sleep(10ms);
  if (auto st = sendCommand(DISPON); !st) return st;
  hardware::Sleep(10ms);
  if (auto st = endWrite(); !st) return st;
  // Start leaves the panel on and awake, so darkByCommand must see it as not dark.
  darkened = false;
  if (!hasBacklight()) return {};
  return blPin->Out(Level::High);
}

template <class T>
base::Status Device<T>::sendCommand(uint8_t command, std::span<const uint8_t> data) {
  // With a DC line, the line goes low for the command byte and high before the parameters. Without
  // one, tx sets the data/command bit in each 9-bit word instead.
  cmdBuf[0] = command;
  const bool dc = hardware::IsValidPinOut(dcPin);
  if (dc) {
    if (auto st = dcPin->Out(Level::Low); !st) return st;
  }
  if (auto st = tx(cmdBuf, false); !st) return st;
  if (dc) {
    if (auto st = dcPin->Out(Level::High); !st) return st;
  }
  // DC is left high even when there are no parameters, so the pixel stream after RAMWR goes out as
  // data.
  if (!data.empty()) return tx(data, true);
  return {};
}

template <class T>
base::Status Device<T>::tx(std::span<const uint8_t> bytes, bool data) {
  // In 8-bit mode the bytes go out as given. In 9-bit mode `words` grows to twice the byte count,
  // e.g. 480 data bytes become 960.
  if (!words9) return bus->Tx(bytes, {});
  // 9-bit words, each in a 16-bit unit as spidev takes them: the byte in
  // bits 0-7, the data/command bit in bit 8.
  words.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Example: data byte 0x2A becomes word 0x012A, while command byte 0x2A stays 0x002A; memcpy
    // stores the word in host order.
    const uint16_t w = uint16_t(bytes[i] | (data ? 0x100 : 0));
    std::memcpy(&words[2 * i], &w, 2);
  }
  return bus->Tx(words, {});
}

template <class T>
base::Status Device<T>::startWrite() {
  // A missing or invalid chip select turns both brackets into no-ops.
  if (hardware::IsValidPinOut(csPin)) return csPin->Out(Level::Low);
  return {};
}

template <class T>
base::Status Device<T>::endWrite() {
  if (hardware::IsValidPinOut(csPin)) return csPin->Out(Level::High);
  return {};
}

template <class T>
base::Status Device<T>::setWindow(int16_t x, int16_t y, int16_t w, int16_t h) {
  // Each bound is two bytes, high byte first: from 35 to 274 gives 00 23 01 12.
  const auto put = [this](int16_t from, int16_t to) {
    buf[0] = uint8_t(uint16_t(from) >> 8);
    buf[1] = uint8_t(from);
    buf[2] = uint8_t(uint16_t(to) >> 8);
    buf[3] = uint8_t(to);
    return std::span<const uint8_t>(buf, 4);
  };
  // The offsets set by setRotation shift the window onto the glass; x 0 and w 240 with column
  // offset 40 send 40..279. The first failure is kept while the remaining commands still go out.
  const int16_t x0 = int16_t(columnOffset + x);
  base::Status first = sendCommand(CASET, put(x0, int16_t(x0 + w - 1)));
  const int16_t y0 = int16_t(rowOffset + y);
  base::Status st = sendCommand(RASET, put(y0, int16_t(y0 + h - 1)));
  if (first && !st) first = st;
  st = sendCommand(RAMWR);
  if (first && !st) first = st;
  return first;
}

template <class T>
base::Status Device<T>::setRotation(display::Rotation r) {
  // Only r mod 4 indexes the tables, so every rotation code maps onto one of the four entries.
  const size_t i = size_t(r % 4);
  columnOffset = offsets[i].Column;
  rowOffset = offsets[i].Row;
  uint8_t madctl = type.Madctl[i];
  if (isBGR) madctl |= MADCTL_BGR;
  const uint8_t param[] = {madctl};
  return sendCommand(MADCTL, param);
}

template <class T>
base::Status Device<T>::SetRotation(display::Rotation r) {
  // The field changes before the command is sent, so Size16 and the offsets follow r even if
  // MADCTL fails.
  rotation = r;
  (void)startWrite();
  base::Status st = setRotation(r);
  (void)endWrite();
  return st;
}

template <class T>
void Device<T>::setColorFormat(ColorFormat f) {
  // The high nibble is fixed at 5: ColorRGB565 gives 0x55, and ColorRGB444 gives 0x53.
  const uint8_t param[] = {uint8_t(f | 0x50)};
  (void)sendCommand(COLMOD, param);
}

template <class T>
void Device<T>::SetColorFormat(ColorFormat f) {
  (void)startWrite();
  setColorFormat(f);
  (void)endWrite();
}

// ---------------------------------------------------------------------------
// Fills

template <class T>
bool Device<T>::refused(int x, int y, int w, int h) const {
  // Sums in full int width: a huge w or h cannot wrap back into the panel.
  const auto [W, H] = Size16();
  // Example at 240x320: x 200 with w 40 passes, since 240 is not above 240; w 41 is refused, as is
  // any zero or negative size.
  return x < 0 || y < 0 || w < 1 || h < 1 || x >= W || x + w > W || y >= H || y + h > H;
}

template <class T>
T Device<T>::onWire(T c) const {
  // Little-endian panels take the packed layout as it is. Otherwise the 16-bit value is
  // byte-swapped, so 0xF800 is stored as 0x00F8.
  if (type.LittleEndian) return c;
  return T(std::byteswap(c.V));
}

template <class T>
pixel::Image<T>& Device<T>::getBuffer() {
  // The line is made once, batchLength pixels by one row. A negative length clamps to 0, and a
  // zero-length line is made again on every call.
  if (batchData.Len() == 0) batchData = pixel::NewImage<T>(std::max<int32_t>(batchLength, 0), 1);
  return batchData;
}

template <class T>
base::Status Device<T>::sendBatches(const pixel::Image<T>& line, int32_t pixels) {
  // An empty line sends nothing, which stops the loop below from stepping by zero forever.
  const int32_t n = line.Len();
  if (n <= 0) return {};
  const std::span<const uint8_t> whole = line.RawBuffer();
  for (int32_t remaining = pixels; remaining > 0; remaining -= n) {
    // Full batches reuse the whole line, and the last short batch sends a prefix view. For
    // example, 76800 pixels with a 320-pixel line make 240 full batches, and 100 pixels make one
    // 100-pixel batch.
    const std::span<const uint8_t> bytes = remaining < n ? line.Rescale(remaining, 1).RawBuffer() : whole;
    if (auto st = tx(bytes, true); !st) return st;
  }
  return {};
}

template <class T>
base::Status Device<T>::fillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c) {
  if (refused(x, y, w, h)) return base::Fail(base::New("rectangle coordinates outside display area"));
  if (auto st = setWindow(x, y, w, h); !st) return st;
  pixel::Image<T>& line = getBuffer();
  // The line is filled once with the wire-order colour, and every batch resends the same bytes.
  line.FillSolidColor(onWire(c));
  // Widened to int32 before multiplying: 320x240 = 76800 would overflow int16.
  return sendBatches(line, int32_t(w) * int32_t(h));
}

template <class T>
base::Status Device<T>::FillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c) {
  (void)startWrite();
  base::Status st = fillRectangle(x, y, w, h, c);
  (void)endWrite();
  return st;
}

template <class T>
void Device<T>::fillScreen(T c) {
  const auto [w, h] = Size16();
  (void)fillRectangle(0, 0, w, h, c);
}

template <class T>
void Device<T>::FillScreen(T c) {
  (void)startWrite();
  fillScreen(c);
  (void)endWrite();
}

template <class T>
void Device<T>::SetPixel(int16_t x, int16_t y, T c) {
  // Bounds are checked against the unrotated width and height, swapped for 90 and 270, in line
  // with Size16.
  if (x < 0 || y < 0) return;
  if ((rotation == display::NoRotation || rotation == display::Rotate180) && (x >= width || y >= height)) return;
  if ((rotation == display::Rotate90 || rotation == display::Rotate270) && (x >= height || y >= width)) return;
  (void)FillRectangle(x, y, 1, 1, c);
}

// The endpoints may come in either order and both are included, so x0 3 and x1 1 fill 3 pixels
// starting at x 1.
template <class T>
void Device<T>::DrawFastHLine(int16_t x0, int16_t x1, int16_t y, T c) {
  (void)FillRectangle(std::min(x0, x1), y, int16_t(std::abs(x1 - x0) + 1), 1, c);
}

// Like DrawFastHLine but along y: inclusive endpoints, in either order.
template <class T>
void Device<T>::DrawFastVLine(int16_t x, int16_t y0, int16_t y1, T c) {
  (void)FillRectangle(x, std::min(y0, y1), 1, int16_t(std::abs(y1 - y0) + 1), c);
}

template <class T>
base::Status Device<T>::FillRectangleWithBuffer(int16_t x, int16_t y, int16_t w, int16_t h,
                                                std::span<const image::RGBAColor> colors) {
  if (refused(x, y, w, h)) return base::Fail(base::New("rectangle coordinates outside display area"));
  // There must be exactly w x h colours; both checks run before the chip select is taken.
  const int32_t total = int32_t(w) * int32_t(h);
  if (colors.size() != size_t(total)) return base::Fail(base::New("buffer length does not match with rectangle size"));
  (void)startWrite();
  base::Status st = setWindow(x, y, w, h);
  pixel::Image<T>& line = getBuffer();
  const int32_t n = line.Len();
  // Each pass converts up to one line's worth of colours and sends it. The loop stops at the first
  // failed transfer or window command.
  for (int32_t remaining = total, offset = 0; st && n > 0 && remaining > 0; remaining -= n, offset += n) {
    const int32_t k = std::min(n, total - offset);
    for (int32_t l = 0; l < k; ++l) {
      const image::RGBAColor& c = colors[size_t(offset + l)];
      // Only R, G and B reach NewColor, and each pixel is put into wire order as it is stored.
      line.SetPixel(l, 0, onWire(pixel::NewColor<T>(c.R, c.G, c.B)));
    }
    const std::span<const uint8_t> bytes = remaining < n ? line.Rescale(remaining, 1).RawBuffer() : line.RawBuffer();
    st = tx(bytes, true);
  }
  (void)endWrite();
  return st;
}

template <class T>
base::Status Device<T>::DrawRGBBitmap8(int16_t x, int16_t y, std::span<const uint8_t> data, int16_t w, int16_t h) {
  // Only this bounds check can make the call fail.
  if (refused(x, y, w, h)) return base::Fail(errOutOfBounds);
  (void)startWrite();
  (void)setWindow(x, y, w, h);
  (void)tx(data, true);
  (void)endWrite();
  return {};
}

template <class T>
base::Status Device<T>::DrawBitmap(int16_t x, int16_t y, const pixel::Image<T>& bitmap) {
  const image::Point s = bitmap.Size();
  // A little-endian panel takes the packed bytes as stored, so the bitmap goes out in one write
  // through DrawRGBBitmap8.
  if (type.LittleEndian) return DrawRGBBitmap8(x, y, bitmap.RawBuffer(), int16_t(s.X), int16_t(s.Y));
  // High byte first: the pixels go through the batch line, turned.
  if (refused(x, y, s.X, s.Y)) return base::Fail(errOutOfBounds);
  (void)startWrite();
  (void)setWindow(x, y, int16_t(s.X), int16_t(s.Y));
  pixel::Image<T>& line = getBuffer();
  const int32_t n = line.Len(), total = bitmap.Len();
  // Point i of the bitmap is (i mod width, i / width), so batches run across row boundaries; e.g.
  // width 100 and a 240-pixel line put 2.4 rows into the first batch.
  for (int32_t offset = 0; n > 0 && offset < total; offset += n) {
    const int32_t k = std::min(n, total - offset);
    for (int32_t l = 0; l < k; ++l) {
      const int32_t i = offset + l;
      line.SetPixel(l, 0, onWire(bitmap.GetPixel(i % s.X, i / s.X)));
    }
    (void)tx(line.Rescale(k, 1).RawBuffer(), true);
  }
  (void)endWrite();
  return {};
}

// ---------------------------------------------------------------------------
// Pictures

template <class T>
pixel::Image<T> Device<T>::frameOf(int w, int h) {
  // The storage only grows: a smaller request reuses it, and Rescale gives the w x h view. For
  // example, after 320x240, a 100x50 request makes nothing new.
  if (int64_t(frame.Len()) < int64_t(w) * h) frame = pixel::NewImage<T>(w, h);
  return frame.Rescale(w, h);
}

template <class T>
std::span<const uint8_t> Device<T>::encodePicture(const image::Image& img, image::Point origin, int w, int h) {
  // Swap is true for high-byte-first panels, so the encoded frame already holds wire order.
  if (type.LittleEndian) return encodePictureAs<false>(img, origin, w, h);
  return encodePictureAs<true>(img, origin, w, h);
}

template <class T>
template <bool Swap>
std::span<const uint8_t> Device<T>::encodePictureAs(const image::Image& img, image::Point origin, int w, int h) {
  pixel::Image<T> view = frameOf(w, h);
  uint8_t* const data = view.RawBuffer().data();
  // 16-bit formats are stored with memcpy at row j, column i of the w-wide frame; other sizes go
  // through SetPixel.
  const auto put = [&](int i, int j, const image::RGBA64Value& c) {
    T v = encode<T>(c);
    if constexpr (Swap) v = T(std::byteswap(v.V));
    if constexpr (T::BitsPerPixel() == 16) {
      std::memcpy(data + 2 * (size_t(j) * size_t(w) + size_t(i)), &v, 2);
    } else {
      view.SetPixel(i, j, v);
    }
  };
  const image::Rectangle area = image::Rect(origin.X, origin.Y, origin.X + w, origin.Y + h);
  const image::Rectangle inside = area.Intersect(img.Bounds());
  // Points outside the picture read as whatever its At gives there
  // (transparent black for the decoded types).
  if (inside != area) {
    for (int y = area.Min.Y; y < area.Max.Y; ++y) {
      for (int x = area.Min.X; x < area.Max.X; ++x) {
        if (!inside.Contains({x, y})) put(x - origin.X, y - origin.Y, img.At(x, y).RGBA());
      }
    }
  }
  // The fast path applies only to RGB565BE and the picture types it knows. When it returns false,
  // the generic walk runs over the same inside area.
  if constexpr (std::same_as<T, pixel::RGB565BE>) {
    if (encodeRGB565Fast<Swap>(img, inside, origin, w, data)) return view.RawBuffer();
  }
  image::ForEachRGBA64(img, inside,
                       [&](int x, int y, const image::RGBA64Value& c) { put(x - origin.X, y - origin.Y, c); });
  return view.RawBuffer();
}

template <class T>
base::Status Device<T>::sendChunks(std::span<const uint8_t> bytes) {
  // Chunks of 2 x batchLength bytes are one batch line of 16-bit pixels. A batchLength below 1
  // counts as 1, which keeps the step above zero.
  const size_t chunk = size_t(std::max<int32_t>(batchLength, 1)) * 2;
  for (size_t off = 0; off < bytes.size(); off += chunk) {
    if (auto st = tx(bytes.subspan(off, std::min(chunk, bytes.size() - off)), true); !st) return st;
  }
  return {};
}

template <class T>
base::Status Device<T>::DrawImage(const image::Image& img) {
  // The logical size: a rotated panel shows the picture upright.
  const auto [w, h] = Size16();
  // The window opens before the empty check, so a zero-sized panel still gets CASET, RASET and
  // RAMWR.
  if (auto st = setWindow(0, 0, w, h); !st) return st;
  if (w <= 0 || h <= 0) return {};
  return sendChunks(encodePicture(img, {0, 0}, w, h));
}

template <class T>
base::Status Device<T>::DrawImageAt(int x, int y, const image::Image& img) {
  const image::Rectangle b = img.Bounds();
  const auto [W, H] = Size16();
  // The picture's rectangle is moved to (x, y) and clipped to the panel; e.g. a 100x100 picture at
  // (-20, 10) keeps 80x100 starting at (0, 10).
  const image::Rectangle placed = image::Rect(x, y, x + b.Dx(), y + b.Dy()).Intersect(image::Rect(0, 0, W, H));
  if (placed.Empty()) return {};
  const int w = placed.Dx(), h = placed.Dy();
  if (auto st = setWindow(int16_t(placed.Min.X), int16_t(placed.Min.Y), int16_t(w), int16_t(h)); !st) return st;
  // The origin maps the clipped corner back into picture space. With Bounds at (0, 0) and x -20,
  // placed.Min.X 0 gives origin X 20, which skips the cropped columns.
  return sendChunks(encodePicture(img, {b.Min.X + placed.Min.X - x, b.Min.Y + placed.Min.Y - y}, w, h));
}

// ---------------------------------------------------------------------------
// Power

template <class T>
void Device<T>::InvertColors(bool b) {
  (void)startWrite();
  (void)sendCommand(b ? INVON : INVOFF);
  (void)endWrite();
}

template <class T>
base::Status Device<T>::Sleep(bool b) {
  // Sleep-in keeps its distance from the last sleep-out.
  if (b && sleptOut) {
    // Waits out the rest of kSleepOutToSleepIn: a sleep-out 50 ms ago leaves 70 ms. Before any
    // SLPOUT, sleptOut is empty and there is no wait.
    if (const auto left = *sleptOut + kSleepOutToSleepIn - now(); left > 0ns) hardware::Sleep(left);
  }
  (void)startWrite();
  (void)sendCommand(b ? SLPIN : SLPOUT);
  (void)endWrite();
  if (b) {
    hardware::Sleep(5ms);
  } else {
    // Each sleep-out restarts the distance that the next sleep-in must keep.
    sleptOut = now();
    hardware::Sleep(kSleepOutSettle);
  }
  return {};
}

template <class T>
void Device<T>::EnableBacklight(bool b) {
  // Without a line, on or off goes to darkByCommand with the opposite flag, and its status is
  // dropped.
  if (!hasBacklight()) {
    (void)darkByCommand(!b);
    return;
  }
  (void)blPin->Out(b ? Level::High : Level::Low);
}

template <class T>
base::Status Device<T>::SetRest(Rest rest) {
  if (!hasBacklight()) return darkByCommand(rest != Rest::Awake);
  return blPin->Out(rest == Rest::Awake ? Level::High : Level::Low);
}

template <class T>
base::Status Device<T>::darkByCommand(bool dark) {
  // Asking for the current state sends nothing; e.g. a second Halt with no backlight line does
  // nothing.
  if (dark == darkened) return {};
  base::Status st;
  // Going dark is display off then sleep in, and coming back is sleep out then display on, so
  // DISPON never goes to a sleeping panel.
  if (dark) {
    (void)startWrite();
    st = sendCommand(DISPOFF);
    (void)endWrite();
    (void)Sleep(true);
  } else {
    (void)Sleep(false);
    (void)startWrite();
    st = sendCommand(DISPON);
    (void)endWrite();
  }
  // darkened changes only when DISPOFF or DISPON succeeds. After a failure it stays as it was, so
  // the next call tries again.
  if (st) darkened = dark;
  return st;
}

// Only RGB565BE is instantiated here, matching the extern declaration in the header.
template class Device<pixel::RGB565BE>;

}  // namespace mipi
