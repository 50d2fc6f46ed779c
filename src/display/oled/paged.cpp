#include "display/oled/paged.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "display/description.h"
#include "display/oled/commands.h"
#include "display/oled/rest.h"
#include "display/options.h"
#include "image/draw.h"

namespace oled::paged {

namespace {

constexpr std::string_view kReads[] = {"size", "bus", "addr", "port", "frequency", "reset", "dc", "cs"};

// One description for each row of the family table that refreshes this way.
const std::vector<display::Description> kDescriptions = DescribeRows(false, kReads, newDevice);
const bool registered = [] {
  for (const display::Description& d : kDescriptions) display::Register(d);
  return true;
}();

// The COM pins and contrast bytes of a known panel size.
std::optional<std::vector<uint8_t>> comAndContrast(int w, int h, Supply vcc) {
  const bool ext = vcc == ExternalVcc;
  if ((w == 128 && h == 64) || (w == 64 && h == 48))
    return std::vector<uint8_t>{cmd::SetCOMPinsHardwareConfiguration, 0x12, cmd::SetContrastControl,
                                uint8_t(ext ? 0x9F : 0xCF)};
  if (w == 128 && h == 32)
    return std::vector<uint8_t>{cmd::SetCOMPinsHardwareConfiguration, 0x02, cmd::SetContrastControl, 0x8F};
  if (w == 96 && h == 16)
    return std::vector<uint8_t>{cmd::SetCOMPinsHardwareConfiguration, 0x02, cmd::SetContrastControl,
                                uint8_t(ext ? 0x10 : 0xAF)};
  return std::nullopt;
}

// Writes the pixels of the planar picture s over r of the packed frame raw
// (w pixels a row, most significant bit first), each pixel read at its own
// position; on(p) tells whether the stored pixel at p is on.
template <class Img, class On>
void drawPlanar(uint8_t* raw, int w, image::Rectangle r, const Img& s, On on) {
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    const auto* p = &s.Pix[s.PixOffset(r.Min.X, y)];
    size_t i = size_t(y) * size_t(w) + size_t(r.Min.X);
    for (int x = r.Min.X; x < r.Max.X; x++, i++, p += Img::kChannels) {
      const uint8_t m = uint8_t(0x80u >> (i & 7));
      raw[i >> 3] = uint8_t((raw[i >> 3] & ~m) | (on(p) ? m : 0));
    }
  }
}

// Transposes an 8 x 8 bit block held with row i in byte i.
inline uint64_t transpose8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

base::Error noConfiguration(std::string_view type, int w, int h) {
  return base::Errorf("{}: no configuration for {}x{}", type, w, h);
}

}  // namespace

base::Result<display::DisplayPtr> newDevice(const config::Display& cfg) { return newDevice(cfg, SH1106); }

base::Result<display::DisplayPtr> newSH1107(const config::Display& cfg) { return newDevice(cfg, SH1107); }

base::Result<display::DisplayPtr> newDevice(const config::Display& cfg, const Variant& v) {
  if (v.Windows) return base::Fail(base::Errorf("{}: driven with windows, not page by page", v.Type));
  auto size = display::ParseSize(cfg.Size, v.DefaultSize.Width, v.DefaultSize.Height);
  if (!size) return base::Fail(display::InvalidAttribute("size", cfg.Size, size.error()));
  if (v.Setup) {
    // A set-up list of the controller's own knows its sizes: any other is
    // refused before the panel is touched.
    if (std::find(v.Sizes.begin(), v.Sizes.end(), *size) == v.Sizes.end()) {
      return base::Fail(noConfiguration(v.Type, size->Width, size->Height));
    }
  } else {
    if (size->Height == 0)
      return base::Fail(base::Errorf("invalid size {}: the height is missing", base::Quote(cfg.Size)));
    // Sides that do not fit the frame's 16-bit sides are refused before the
    // panel is touched.
    if (size->Width < 0 || size->Width > INT16_MAX || size->Height < 0 || size->Height > INT16_MAX) {
      return base::Fail(noConfiguration(v.Type, size->Width, size->Height));
    }
  }
  const bool spi = !display::OnI2C(kDescriptions.front(), cfg);
  auto bus = NewBus(cfg, v.SPIWait);
  if (!bus) return base::Fail(bus.error());
  auto dev = std::make_shared<Device>(std::move(*bus), v, spi && v.SPIPageCommandsTogether);
  if (auto st = dev->Configure({int16_t(size->Width), int16_t(size->Height), Supply(0)}); !st) {
    return base::Fail(st.error());
  }
  return display::DisplayPtr(std::move(dev));
}

base::Status Device::Configure(const Config& cfg) {
  if (variant_->Setup) return configureOwn(cfg);
  const int w = cfg.Width != 0 ? cfg.Width : 128;
  const int h = cfg.Height != 0 ? cfg.Height : 64;
  const Supply vcc = cfg.Vcc != 0 ? cfg.Vcc : ChargePumpVcc;
  auto step10 = comAndContrast(w, h, vcc);
  if (step10) {
    // Only a known size gets a frame: no other size can be driven, and a
    // negative or huge one could not be made at all.
    makeFrame(w, h, vcc);
    if (variant_->Contrast != 0) (*step10)[3] = variant_->Contrast;
    contrast_ = (*step10)[3];
  }
  hardware::Sleep(std::chrono::nanoseconds(100));

  base::Status first;
  auto send = [&](std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
      auto st = Command(b);
      if (!st && first) first = st;
    }
  };
  const bool ext = vcc == ExternalVcc;
  const uint8_t head[] = {
      cmd::SetDisplayOff,
      cmd::SetDisplayClockDivideRatio,
      0x80,
      cmd::SetMultiplexRatio,
      uint8_t(h - 1),
      cmd::SetDisplayOffset,
      0x00,
      cmd::SetDisplayStartLine,
      cmd::ChargePumpSetting,
      ext ? cmd::ChargePumpOff : cmd::ChargePumpOn,
      cmd::SetMemoryAddressingMode,
      0x00,
      cmd::SetSegmentRemap | 0x01,  // reversed
      cmd::SetCOMScanDecrement,
  };
  // Without a charge pump the panel has its own supply, and the controller
  // would read 8D and its parameter as other commands.
  constexpr size_t kPump = 8;
  if (variant_->ChargePump) {
    send(head);
  } else {
    send(std::span(head).first(kPump));
    send(std::span(head).subspan(kPump + 2));
  }
  if (!step10) return base::Fail(noConfiguration(variant_->Type, w, h));
  send(*step10);
  const uint8_t tail[] = {
      cmd::SetPrechargePeriod,    uint8_t(ext ? 0x22 : 0xF1), cmd::SetVCOMHDeselectLevel, 0x40,
      cmd::EntireDisplayOnResume, cmd::SetNormalDisplay,      cmd::DeactivateScroll,      cmd::SetDisplayOn,
  };
  send(tail);
  return first;
}

base::Status Device::configureOwn(const Config& cfg) {
  const int w = cfg.Width != 0 ? cfg.Width : variant_->DefaultSize.Width;
  const int h = cfg.Height != 0 ? cfg.Height : variant_->DefaultSize.Height;
  const display::Dimensions size{w, h};
  const auto& sizes = variant_->Sizes;
  if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
    return base::Fail(noConfiguration(variant_->Type, w, h));
  makeFrame(w, h, cfg.Vcc != 0 ? cfg.Vcc : ChargePumpVcc);
  contrast_ = variant_->Contrast;
  base::Status first;
  for (uint8_t b : variant_->Setup(w, h)) {
    auto st = Command(b);
    if (!st && first) first = st;
  }
  return first;
}

void Device::makeFrame(int w, int h, Supply vcc) {
  width_ = int16_t(w);
  height_ = int16_t(h);
  bufferSize_ = int16_t(w * h / 8);
  vcc_ = vcc;
  buffer_ = pixel::NewImage<pixel::Monochrome>(w, h);
  page_.assign(size_t(w), 0);
}

base::Status Device::Command(uint8_t command) {
  const uint8_t b[1] = {command};
  return bus_->Tx(b, true);
}

base::Status Device::refreshTurned() {
  base::Status first;
  auto keep = [&](base::Status st) {
    if (!st && first) first = std::move(st);
  };
  const uint8_t* raw = buffer_.RawBuffer().data();
  const size_t rowBytes = size_t(width_) / 8;
  const auto lit = [&](int x, int y) { return (raw[size_t(y) * rowBytes + size_t(x) / 8] >> (7 - x % 8)) & 1; };
  page_.resize(size_t(height_));
  for (int p = 0; p < width_ / 8; p++) {
    for (uint8_t c : cmd::PlaceAt(p, 0)) keep(Command(c));
    for (int c = 0; c < height_; c++) {
      uint8_t b = 0;
      for (int i = 0; i < 8; i++) b = uint8_t(b | lit(8 * p + i, height_ - 1 - c) << i);
      page_[size_t(c)] = b;
    }
    keep(bus_->Tx(page_, false));
  }
  return first;
}

base::Status Device::Refresh() {
  if (variant_->TurnWide && width_ > height_) return refreshTurned();
  base::Status first;
  auto keep = [&](base::Status st) {
    if (!st && first) first = std::move(st);
  };
  const int w = width_;
  const int pages = height_ / 8;
  // Each page is placed by its page and column commands. The SH1106 has no
  // window commands: it would read the SSD1306's 21/22 and their parameters
  // byte by byte, the last column (7F, 5F) as a display start line.
  const uint8_t* raw = buffer_.RawBuffer().data();
  // Each page from the glass's first column: the SH1106's 132 columns are
  // centred on the glass (from 2), the SH1107's narrow glass on the middle ones.
  const int col = variant_->FirstColumn(w);
  for (int p = 0; p < pages; p++) {
    const auto place = cmd::PlaceAt(p, col);
    if (pageCommandsTogether_) {
      keep(bus_->Tx(place, true));
    } else {
      for (uint8_t c : place) keep(Command(c));
    }
    // The frame is row by row, most significant bit first; the controller
    // takes a column of eight rows per byte, the top row in bit 0.
    // Every known width is a multiple of 8, so each row of the page starts
    // on a byte: the page is turned in blocks of 8 x 8 pixels.
    const size_t rowBytes = size_t(w) / 8;
    const uint8_t* rows = raw + size_t(p) * 8 * rowBytes;
    for (size_t k = 0; k < rowBytes; k++) {
      uint64_t block = 0;
      for (size_t i = 0; i < 8; i++) block |= uint64_t(rows[i * rowBytes + k]) << (8 * i);
      block = transpose8(block);
      // Byte j of the result holds column 7 - j of the block, row i in bit i.
      for (size_t j = 0; j < 8; j++) page_[8 * k + 7 - j] = uint8_t(block >> (8 * j));
    }
    keep(bus_->Tx(page_, false));
  }
  return first;
}

base::Status Device::Halt() { return SwitchOffAndRelease(*bus_); }

base::Status Device::SetRest(Rest rest) {
  // One command byte a transfer, as the set-up sends them.
  return ChangeRest(rest_, rest, contrast_, [this](std::span<const uint8_t> c) -> base::Status {
    for (uint8_t b : c) {
      if (auto st = Command(b); !st) return st;
    }
    return {};
  });
}

base::Status Device::DrawImage(const image::Image& img) {
  // Source copy over the frame from img's (0, 0), converted as the frame's
  // own Set converts (the 8-bit channels of the premultiplied colour).
  // The decoded 8-bit types are read on their stored bytes: premultiplied and
  // grey channels widen as c * 0x101, whose top byte is c.
  const image::Rectangle r = Bounds().Intersect(img.Bounds());
  uint8_t* raw = buffer_.RawBuffer().data();
  if (auto* s = dynamic_cast<const image::RGBA*>(&img)) {
    drawPlanar(raw, width_, r, *s, [](const uint8_t* p) { return unsigned(p[0]) + p[1] + p[2] > 384; });
    return Refresh();
  }
  if (auto* s = dynamic_cast<const image::Gray*>(&img)) {
    drawPlanar(raw, width_, r, *s, [](const uint8_t* p) { return unsigned(p[0]) * 3 > 384; });
    return Refresh();
  }
  image::ForEachRGBA64(img, Bounds(), [this](int x, int y, const image::RGBA64Value& c) {
    buffer_.SetPixel(x, y, pixel::NewColor<pixel::Monochrome>(uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8)));
  });
  return Refresh();
}

base::Status Device::ClearDisplay() {
  ClearBuffer();
  return Refresh();
}

}  // namespace oled::paged
