// The ST7789 device: set-up, drawing, scrolling, scan lines and power.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "display/st7789/st7789.h"
#include "hardware/pin.h"
#include "image/draw.h"

namespace st7789 {
namespace {

using hardware::Level;
using namespace std::chrono_literals;

// Controller memory lines, which the scroll commands count in.
constexpr int kMemoryLines = 320;

// The least bus time one scan-line read takes (command byte and two data
// bytes at 75 MHz); a clock that does not move between reads (a simulated
// board) still ends a sync after kSyncTimeout of these.
constexpr std::chrono::nanoseconds kScanReadWireTime{320};

std::chrono::nanoseconds now() { return hardware::CurrentBackend().GetClock().Now(); }

// A picture's 16-bit channels as a pixel: for RGB565BE red in bits 15-11,
// green in 10-5, blue in 4-0, from the top bits of each channel.
template <class T>
inline T encode(const image::RGBA64Value& c) {
  if constexpr (std::same_as<T, pixel::RGB565BE>) {
    return T(uint16_t((c.R & 0xF800) | ((c.G & 0xFC00) >> 5) | (c.B >> 11)));
  } else {
    return pixel::FromColor<T>(image::RGBA64Color::From(c));
  }
}

// The rows r of an 8-bit planar picture straight into the 16-bit frame of w
// pixels per row whose (0, 0) shows the picture's point origin; px makes a
// pixel from the picture's bytes of one point.
template <class Img, class Px>
inline void encodePlanar8(const Img& s, image::Rectangle r, image::Point origin, int w, uint8_t* frame, Px px) {
  for (int y = r.Min.Y; y < r.Max.Y; ++y) {
    const uint8_t* p = &s.Pix[s.PixOffset(r.Min.X, y)];
    uint8_t* d = frame + 2 * (size_t(y - origin.Y) * size_t(w) + size_t(r.Min.X - origin.X));
    for (int x = r.Min.X; x < r.Max.X; ++x, p += Img::kChannels, d += 2) {
      const auto v = px(p);
      std::memcpy(d, &v, 2);
    }
  }
}

// The decoded 8-bit pictures without a colour value or a call per pixel, equal
// bit for bit to encoding their RGBA: an 8-bit channel c widens to c * 0x101,
// whose top bits are those of c. False for any other picture.
inline bool encodeRGB565Fast(const image::Image& img, image::Rectangle r, image::Point origin, int w, uint8_t* frame) {
  using pixel::NewColor;
  using pixel::RGB565BE;
  if (auto* s = dynamic_cast<const image::RGBA*>(&img)) {
    encodePlanar8(*s, r, origin, w, frame, [](const uint8_t* p) { return NewColor<RGB565BE>(p[0], p[1], p[2]); });
    return true;
  }
  if (auto* s = dynamic_cast<const image::NRGBA*>(&img)) {
    encodePlanar8(*s, r, origin, w, frame, [](const uint8_t* p) {
      if (p[3] == 0xFF) return NewColor<RGB565BE>(p[0], p[1], p[2]);
      const uint32_t a = uint32_t(p[3]) * 0x101;
      return encode<RGB565BE>(
          {image::detail::premul8(p[0], a), image::detail::premul8(p[1], a), image::detail::premul8(p[2], a), a});
    });
    return true;
  }
  if (auto* s = dynamic_cast<const image::Gray*>(&img)) {
    encodePlanar8(*s, r, origin, w, frame, [](const uint8_t* p) { return NewColor<RGB565BE>(p[0], p[0], p[0]); });
    return true;
  }
  return false;
}

// Logs "ended display configuration" with the time spent, on every way out of
// Configure.
class configTimer {
 public:
  explicit configTimer(const base::log::Entry& log) : log_(log), start_(now()) {
    log_.Trace("start display configuration");
  }
  ~configTimer() {
    const std::chrono::duration<double, std::milli> d = now() - start_;
    log_.With({{"duration", fmt::format("{:.3f}ms", d.count())}}).Trace("ended display configuration");
  }
  configTimer(const configTimer&) = delete;
  configTimer& operator=(const configTimer&) = delete;

 private:
  const base::log::Entry& log_;
  std::chrono::nanoseconds start_;
};

}  // namespace

const base::Error errOutOfBounds = base::New("rectangle coordinates outside display area");

Offsets ModuleOffsets(int width, int height) {
  // Where the glass starts in memory with nothing reversed.
  struct Module {
    int w, h, column, row;
  };
  static constexpr Module kModules[] = {
      {240, 320, 0, 0}, {240, 240, 0, 0}, {135, 240, 52, 40}, {240, 280, 0, 20}, {172, 320, 34, 0}, {170, 320, 35, 0},
  };
  for (const Module& m : kModules) {
    if (m.w != width || m.h != height) continue;
    const int16_t column = int16_t(m.column), row = int16_t(m.row);
    // What lies past the glass at the far edges, counted from there when
    // the columns or rows are reversed.
    const int16_t columnFar = int16_t(240 - m.w - m.column), rowFar = int16_t(kMemoryLines - m.h - m.row);
    return {{
        {column, row},        // nothing reversed
        {row, columnFar},     // MX MV: the window's rows run along reversed memory columns
        {columnFar, rowFar},  // MX MY
        {rowFar, column},     // MY MV: the window's columns run along reversed memory rows
    }};
  }
  return {};
}

base::Error invalidSize(int w, int h) {
  return base::Errorf("invalid panel size {}x{}: each side must be from 1 to {}", w, h, kMaxSide);
}

template <class T>
DeviceOf<T>::DeviceOf(hardware::SPIConnPtr bus, hardware::PinOutPtr resetPin, hardware::PinOutPtr dcPin,
                      hardware::PinOutPtr csPin, hardware::PinOutPtr blPin)
    : bus(std::move(bus)),
      dcPin(std::move(dcPin)),
      resetPin(std::move(resetPin)),
      csPin(std::move(csPin)),
      blPin(std::move(blPin)) {
  auto name = [](const hardware::PinOutPtr& p) { return p ? p->String() : std::string(); };
  log = base::log::With({{"display", "st7789"},
                         {"pin_reset", name(this->resetPin)},
                         {"pin_dc", name(this->dcPin)},
                         {"pin_cs", name(this->csPin)},
                         {"pin_bl", name(this->blPin)}});
}

// ---------------------------------------------------------------------------
// The display contract

template <class T>
image::Color DeviceOf<T>::At(int, int) const {
  return image::Gray16Color{0};
}

template <class T>
image::Rectangle DeviceOf<T>::Bounds() const {
  const auto [w, h] = Size16();
  return image::Rect(0, 0, w, h);
}

template <class T>
image::Model DeviceOf<T>::ColorModel() const {
  return image::RGBAModel;
}

template <class T>
base::Status DeviceOf<T>::Halt() {
  return blPin->Out(Level::Low);
}

template <class T>
void DeviceOf<T>::Set(int x, int y, image::Color c) {
  (void)FillRectangle(int16_t(x), int16_t(y), 1, 1, pixel::FromColor<T>(c));
}

template <class T>
image::Point DeviceOf<T>::Size() const {
  const auto [w, h] = Size16();
  return {w, h};
}

template <class T>
std::pair<int16_t, int16_t> DeviceOf<T>::Size16() const {
  if (rotation == display::NoRotation || rotation == display::Rotate180) return {width, height};
  return {height, width};
}

// ---------------------------------------------------------------------------
// Set-up

template <class T>
base::Status DeviceOf<T>::Configure(const Config& cfg) {
  configTimer timer(log);

  width = cfg.Width != 0 ? cfg.Width : 240;
  height = cfg.Height != 0 ? cfg.Height : 240;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    return base::Fail(invalidSize(width, height));
  }
  rotation = cfg.Rotation;
  rowOffsetCfg = cfg.RowOffset;
  columnOffsetCfg = cfg.ColumnOffset;
  glassOffsets = cfg.Glass;
  frameRate = cfg.FrameRate != 0 ? cfg.FrameRate : FRAMERATE_60;
  log.Trace(fmt::format("{} frame rate", frameRate));
  vSyncLines = cfg.VSyncLines >= 2 && cfg.VSyncLines <= MAX_VSYNC_SCANLINES ? cfg.VSyncLines : 16;
  log.Trace(fmt::format("{} vsync lines", vSyncLines));
  batchLength = std::max(width, height);
  if (batchLength % 2 != 0) batchLength++;
  log.Trace(fmt::format("{} batch length", batchLength));

  log.Debug("reset device");
  if (auto st = resetPin->Out(Level::High); !st) return st;
  hardware::Sleep(50ms);
  if (auto st = resetPin->Out(Level::Low); !st) return st;
  hardware::Sleep(50ms);
  if (auto st = resetPin->Out(Level::High); !st) return st;
  hardware::Sleep(50ms);

  // Only the end of the sequence is checked: a panel that missed an earlier
  // command still gets the rest of it.
  (void)startWrite();
  (void)sendCommand(SWRESET);
  (void)endWrite();
  hardware::Sleep(150ms);

  (void)startWrite();
  (void)sendCommand(SLPOUT);
  sleptOut = now();
  hardware::Sleep(kSleepOutSettle);
  if constexpr (std::same_as<T, pixel::RGB444BE>) {
    setColorFormat(ColorRGB444);
  } else {
    setColorFormat(ColorRGB565);
  }
  hardware::Sleep(10ms);
  // RAM written from the SPI interface, pixel data little-endian: the panel
  // reads each 16-bit pixel low byte first, as the packed images hold them.
  static constexpr uint8_t ramctrl[] = {0x00, 0xF8};
  (void)sendCommand(RAMCTRL, ramctrl);
  (void)setRotation(rotation);
  (void)setWindow(0, 0, width, height);
  fillScreen(T{});
  const uint8_t rate[] = {frameRate};
  (void)sendCommand(FRCTRL2, rate);
  const uint8_t porch[] = {uint8_t(vSyncLines - vSyncLines / 2), uint8_t(vSyncLines / 2), 0x00, 0x22, 0x22};
  (void)sendCommand(PORCTRL, porch);
  (void)sendCommand(INVON);
  hardware::Sleep(10ms);
  if (cfg.PVGAMCTRL.size() == 14) (void)sendCommand(GMCTRP1, cfg.PVGAMCTRL);
  if (cfg.NVGAMCTRL.size() == 14) (void)sendCommand(GMCTRN1, cfg.NVGAMCTRL);
  if (auto st = sendCommand(NORON); !st) return st;
  hardware::Sleep(10ms);
  if (auto st = sendCommand(DISPON); !st) return st;
  hardware::Sleep(10ms);
  if (auto st = endWrite(); !st) return st;
  return blPin->Out(Level::High);
}

template <class T>
base::Status DeviceOf<T>::sendCommand(uint8_t command, std::span<const uint8_t> data) {
  cmdBuf[0] = command;
  const bool dc = hardware::IsValidPinOut(dcPin);
  if (dc) {
    if (auto st = dcPin->Out(Level::Low); !st) return st;
  }
  if (auto st = bus->Tx(cmdBuf, {}); !st) return st;
  if (dc) {
    if (auto st = dcPin->Out(Level::High); !st) return st;
  }
  if (!data.empty()) return bus->Tx(data, {});
  return {};
}

template <class T>
base::Status DeviceOf<T>::startWrite() {
  if (hardware::IsValidPinOut(csPin)) return csPin->Out(Level::Low);
  return {};
}

template <class T>
base::Status DeviceOf<T>::endWrite() {
  if (hardware::IsValidPinOut(csPin)) return csPin->Out(Level::High);
  return {};
}

template <class T>
base::Status DeviceOf<T>::setWindow(int16_t x, int16_t y, int16_t w, int16_t h) {
  const auto put = [this](int16_t from, int16_t to) {
    buf[0] = uint8_t(uint16_t(from) >> 8);
    buf[1] = uint8_t(from);
    buf[2] = uint8_t(uint16_t(to) >> 8);
    buf[3] = uint8_t(to);
    return std::span<const uint8_t>(buf, 4);
  };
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
base::Status DeviceOf<T>::setRotation(display::Rotation r) {
  uint8_t madctl = 0;
  switch (r % 4) {
    case 0:
      rowOffset = 0;
      columnOffset = 0;
      break;
    case 1:
      madctl = MADCTL_MX | MADCTL_MV;
      rowOffset = 0;
      columnOffset = 0;
      break;
    case 2:
      madctl = MADCTL_MY | MADCTL_MX;
      rowOffset = rowOffsetCfg;
      columnOffset = columnOffsetCfg;
      break;
    default:
      madctl = MADCTL_MY | MADCTL_MV;
      rowOffset = columnOffsetCfg;
      columnOffset = rowOffsetCfg;
      break;
  }
  const Offset glass = glassOffsets[size_t(r % 4)];
  rowOffset = int16_t(rowOffset + glass.Row);
  columnOffset = int16_t(columnOffset + glass.Column);
  if (isBGR) madctl |= MADCTL_BGR;
  const uint8_t param[] = {madctl};
  return sendCommand(MADCTL, param);
}

template <class T>
base::Status DeviceOf<T>::SetRotation(display::Rotation r) {
  rotation = r;
  (void)startWrite();
  base::Status st = setRotation(r);
  (void)endWrite();
  return st;
}

template <class T>
void DeviceOf<T>::setColorFormat(ColorFormat f) {
  const uint8_t param[] = {uint8_t(f | 0x50)};
  (void)sendCommand(COLMOD, param);
}

template <class T>
void DeviceOf<T>::SetColorFormat(ColorFormat f) {
  (void)startWrite();
  setColorFormat(f);
  (void)endWrite();
}

// ---------------------------------------------------------------------------
// Fills

template <class T>
bool DeviceOf<T>::refused(int x, int y, int w, int h) const {
  // Sums in full int width: a huge w or h cannot wrap back into the panel.
  const auto [W, H] = Size16();
  return x < 0 || y < 0 || w < 1 || h < 1 || x >= W || x + w > W || y >= H || y + h > H;
}

template <class T>
pixel::Image<T>& DeviceOf<T>::getBuffer() {
  if (batchData.Len() == 0) batchData = pixel::NewImage<T>(std::max<int32_t>(batchLength, 0), 1);
  return batchData;
}

template <class T>
base::Status DeviceOf<T>::sendBatches(const pixel::Image<T>& line, int32_t pixels) {
  const int32_t n = line.Len();
  if (n <= 0) return {};
  const std::span<const uint8_t> whole = line.RawBuffer();
  for (int32_t remaining = pixels; remaining > 0; remaining -= n) {
    const std::span<const uint8_t> bytes = remaining < n ? line.Rescale(remaining, 1).RawBuffer() : whole;
    if (auto st = bus->Tx(bytes, {}); !st) return st;
  }
  return {};
}

template <class T>
base::Status DeviceOf<T>::fillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c) {
  if (refused(x, y, w, h)) return base::Fail(base::New("rectangle coordinates outside display area"));
  if (auto st = setWindow(x, y, w, h); !st) return st;
  pixel::Image<T>& line = getBuffer();
  line.FillSolidColor(c);
  return sendBatches(line, int32_t(w) * int32_t(h));
}

template <class T>
base::Status DeviceOf<T>::FillRectangle(int16_t x, int16_t y, int16_t w, int16_t h, T c) {
  (void)startWrite();
  base::Status st = fillRectangle(x, y, w, h, c);
  (void)endWrite();
  return st;
}

template <class T>
void DeviceOf<T>::fillScreen(T c) {
  const auto [w, h] = Size16();
  (void)fillRectangle(0, 0, w, h, c);
}

template <class T>
void DeviceOf<T>::FillScreen(T c) {
  (void)startWrite();
  fillScreen(c);
  (void)endWrite();
}

template <class T>
void DeviceOf<T>::SetPixel(int16_t x, int16_t y, T c) {
  if (x < 0 || y < 0) return;
  if ((rotation == display::NoRotation || rotation == display::Rotate180) && (x >= width || y >= height)) return;
  if ((rotation == display::Rotate90 || rotation == display::Rotate270) && (x >= height || y >= width)) return;
  (void)FillRectangle(x, y, 1, 1, c);
}

template <class T>
void DeviceOf<T>::DrawFastHLine(int16_t x0, int16_t x1, int16_t y, T c) {
  (void)FillRectangle(std::min(x0, x1), y, int16_t(std::abs(x1 - x0) + 1), 1, c);
}

template <class T>
void DeviceOf<T>::DrawFastVLine(int16_t x, int16_t y0, int16_t y1, T c) {
  (void)FillRectangle(x, std::min(y0, y1), 1, int16_t(std::abs(y1 - y0) + 1), c);
}

template <class T>
base::Status DeviceOf<T>::FillRectangleWithBuffer(int16_t x, int16_t y, int16_t w, int16_t h,
                                                  std::span<const image::RGBAColor> colors) {
  if (refused(x, y, w, h)) return base::Fail(base::New("rectangle coordinates outside display area"));
  const int32_t total = int32_t(w) * int32_t(h);
  if (colors.size() != size_t(total)) return base::Fail(base::New("buffer length does not match with rectangle size"));
  (void)startWrite();
  base::Status st = setWindow(x, y, w, h);
  pixel::Image<T>& line = getBuffer();
  const int32_t n = line.Len();
  for (int32_t remaining = total, offset = 0; st && n > 0 && remaining > 0; remaining -= n, offset += n) {
    const int32_t k = std::min(n, total - offset);
    for (int32_t l = 0; l < k; ++l) {
      const image::RGBAColor& c = colors[size_t(offset + l)];
      line.SetPixel(l, 0, pixel::NewColor<T>(c.R, c.G, c.B));
    }
    const std::span<const uint8_t> bytes = remaining < n ? line.Rescale(remaining, 1).RawBuffer() : line.RawBuffer();
    st = bus->Tx(bytes, {});
  }
  (void)endWrite();
  return st;
}

template <class T>
base::Status DeviceOf<T>::DrawRGBBitmap8(int16_t x, int16_t y, std::span<const uint8_t> data, int16_t w, int16_t h) {
  if (refused(x, y, w, h)) return base::Fail(errOutOfBounds);
  (void)startWrite();
  (void)setWindow(x, y, w, h);
  (void)bus->Tx(data, {});
  (void)endWrite();
  return {};
}

template <class T>
base::Status DeviceOf<T>::DrawBitmap(int16_t x, int16_t y, const pixel::Image<T>& bitmap) {
  const image::Point s = bitmap.Size();
  return DrawRGBBitmap8(x, y, bitmap.RawBuffer(), int16_t(s.X), int16_t(s.Y));
}

// ---------------------------------------------------------------------------
// Pictures

template <class T>
pixel::Image<T> DeviceOf<T>::frameOf(int w, int h) {
  if (int64_t(frame.Len()) < int64_t(w) * h) frame = pixel::NewImage<T>(w, h);
  return frame.Rescale(w, h);
}

template <class T>
std::span<const uint8_t> DeviceOf<T>::encodePicture(const image::Image& img, image::Point origin, int w, int h) {
  pixel::Image<T> view = frameOf(w, h);
  uint8_t* const data = view.RawBuffer().data();
  const auto put = [&](int i, int j, const image::RGBA64Value& c) {
    const T v = encode<T>(c);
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
  if constexpr (std::same_as<T, pixel::RGB565BE>) {
    if (encodeRGB565Fast(img, inside, origin, w, data)) return view.RawBuffer();
  }
  image::ForEachRGBA64(img, inside,
                       [&](int x, int y, const image::RGBA64Value& c) { put(x - origin.X, y - origin.Y, c); });
  return view.RawBuffer();
}

template <class T>
base::Status DeviceOf<T>::sendChunks(std::span<const uint8_t> bytes) {
  const size_t chunk = size_t(std::max<int32_t>(batchLength, 1)) * 2;
  for (size_t off = 0; off < bytes.size(); off += chunk) {
    if (auto st = bus->Tx(bytes.subspan(off, std::min(chunk, bytes.size() - off)), {}); !st) return st;
  }
  return {};
}

template <class T>
base::Status DeviceOf<T>::DrawImage(const image::Image& img) {
  // The logical size: a rotated panel shows the picture upright.
  const auto [w, h] = Size16();
  if (auto st = setWindow(0, 0, w, h); !st) return st;
  if (w <= 0 || h <= 0) return {};
  return sendChunks(encodePicture(img, {0, 0}, w, h));
}

template <class T>
base::Status DeviceOf<T>::DrawImageAt(int x, int y, const image::Image& img) {
  const image::Rectangle b = img.Bounds();
  const auto [W, H] = Size16();
  const image::Rectangle placed = image::Rect(x, y, x + b.Dx(), y + b.Dy()).Intersect(image::Rect(0, 0, W, H));
  if (placed.Empty()) return {};
  const int w = placed.Dx(), h = placed.Dy();
  if (auto st = setWindow(int16_t(placed.Min.X), int16_t(placed.Min.Y), int16_t(w), int16_t(h)); !st) return st;
  return sendChunks(encodePicture(img, {b.Min.X + placed.Min.X - x, b.Min.Y + placed.Min.Y - y}, w, h));
}

// ---------------------------------------------------------------------------
// Scrolling, scan lines, power

template <class T>
void DeviceOf<T>::SetScroll(int16_t line) {
  const int16_t start = rotation == display::Rotate180 ? int16_t(319 - (rowOffset + line)) : line;
  buf[0] = uint8_t(uint16_t(start) >> 8);
  buf[1] = uint8_t(start);
  (void)startWrite();
  (void)sendCommand(VSCRSADD, std::span<const uint8_t>(buf, 2));
  (void)endWrite();
}

template <class T>
void DeviceOf<T>::SetScrollArea(int16_t topFixedArea, int16_t bottomFixedArea) {
  int16_t top = topFixedArea, bottom = bottomFixedArea;
  if (height < kMemoryLines) {
    bottom = int16_t(bottom + kMemoryLines - height - rowOffset);
    top = int16_t(top + rowOffset);
  }
  if (rotation == display::Rotate180) std::swap(top, bottom);
  const int16_t scroll = int16_t(kMemoryLines - top - bottom);
  const int16_t parts[3] = {top, scroll, bottom};
  for (int i = 0; i < 3; ++i) {
    buf[2 * i] = uint8_t(uint16_t(parts[i]) >> 8);
    buf[2 * i + 1] = uint8_t(parts[i]);
  }
  (void)startWrite();
  (void)sendCommand(VSCRDEF, std::span<const uint8_t>(buf, 6));
  (void)endWrite();
}

template <class T>
void DeviceOf<T>::StopScroll() {
  (void)startWrite();
  (void)sendCommand(NORON);
  (void)endWrite();
}

template <class T>
uint16_t DeviceOf<T>::GetScanLine() {
  (void)startWrite();
  const bool dc = hardware::IsValidPinOut(dcPin);
  if (dc) (void)dcPin->Out(Level::Low);
  cmdBuf[0] = GSCAN;
  (void)bus->Tx(cmdBuf, {});
  if (dc) (void)dcPin->Out(Level::High);
  uint8_t data[2] = {0, 0};
  (void)bus->Tx(data, data);
  (void)endWrite();
  return uint16_t(data[0] << 8 | data[1]);
}

template <class T>
uint16_t DeviceOf<T>::GetLowestScanLine() const {
  return uint16_t((vSyncLines + 1) / 2 / 2 + 1);
}

template <class T>
uint16_t DeviceOf<T>::GetHighestScanLine() const {
  return uint16_t((vSyncLines + 1) / 2 / 2 + 160);
}

template <class T>
void DeviceOf<T>::SyncToScanLine(uint16_t s) {
  const std::chrono::nanoseconds start = now();
  int64_t reads = 0;
  // Counts one more read; true once the wait has lasted kSyncTimeout.
  const auto expired = [&] {
    ++reads;
    const std::chrono::nanoseconds spent = std::max(now() - start, reads * kScanReadWireTime);
    if (spent < kSyncTimeout) return false;
    if (!syncTimeoutLogged) {
      syncTimeoutLogged = true;
      log.Debug("scan line sync timed out");
    }
    return true;
  };
  uint16_t v = GetScanLine();
  if (v == 0) v = GetScanLine();
  if (s != 0) {
    while (v > uint16_t(s + 4)) {
      if (expired()) return;
      hardware::Sleep(1ms);
      v = GetScanLine();
    }
    while (v < s) {
      if (expired()) return;
      v = GetScanLine();
    }
    return;
  }
  while (v == 0) {
    if (expired()) return;
    hardware::Sleep(1ms);
    v = GetScanLine();
  }
  while (v > 0) {
    if (expired()) return;
    v = GetScanLine();
  }
}

template <class T>
void DeviceOf<T>::InvertColors(bool b) {
  (void)startWrite();
  (void)sendCommand(b ? INVON : INVOFF);
  (void)endWrite();
}

template <class T>
base::Status DeviceOf<T>::Sleep(bool b) {
  // Sleep-in keeps its distance from the last sleep-out.
  if (b && sleptOut) {
    if (const auto left = *sleptOut + kSleepOutToSleepIn - now(); left > 0ns) hardware::Sleep(left);
  }
  (void)startWrite();
  (void)sendCommand(b ? SLPIN : SLPOUT);
  (void)endWrite();
  if (b) {
    hardware::Sleep(5ms);
  } else {
    sleptOut = now();
    hardware::Sleep(kSleepOutSettle);
  }
  return {};
}

template <class T>
void DeviceOf<T>::EnableBacklight(bool b) {
  (void)blPin->Out(b ? Level::High : Level::Low);
}

template <class T>
base::Status DeviceOf<T>::SetRest(Rest rest) {
  return blPin->Out(rest == Rest::Awake ? Level::High : Level::Low);
}

template class DeviceOf<pixel::RGB565BE>;

}  // namespace st7789
