#include "display/sh1106/sh1106.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "display/description.h"
#include "display/options.h"
#include "image/draw.h"
#include "sim/models.h"

namespace sh1106 {

namespace {

constexpr std::string_view kReads[] = {"size", "bus", "addr", "port", "frequency", "reset", "dc", "cs"};

const display::Description kDescription{
    .Type = "sh1106",
    // The size must give the height; a width of 0 is the full 128 (and a
    // height of 0, refused, would be 64 to the controller's set-up).
    .DefaultSize = {128, 0},
    .ZeroSide = {128, 64},
    .Sizes = oled::SH1106.Sizes,
    .Reads = kReads,
    .Bus = display::Transport::I2COrSPI,
    .Addresses = oled::SH1106.Addresses,
    .New = newDevice,
    .Model = sim::NewSH1106,
};
const display::Description kSH1107{
    .Type = "sh1107",
    .DefaultSize = {128, 128},
    .Sizes = oled::SH1107.Sizes,
    .Reads = kReads,
    .Bus = display::Transport::I2COrSPI,
    .Addresses = oled::SH1107.Addresses,
    .New = newSH1107,
    .Model = sim::NewSH1107,
};
const display::Registration registration{kDescription};
const display::Registration sh1107Registration{kSH1107};

// The COM pins and contrast bytes of a known panel size.
std::optional<std::vector<uint8_t>> comAndContrast(int w, int h, VccMode vcc) {
  const bool ext = vcc == EXTERNALVCC;
  if ((w == 128 && h == 64) || (w == 64 && h == 48))
    return std::vector<uint8_t>{SETCOMPINS, 0x12, SETCONTRAST, uint8_t(ext ? 0x9F : 0xCF)};
  if (w == 128 && h == 32) return std::vector<uint8_t>{SETCOMPINS, 0x02, SETCONTRAST, 0x8F};
  if (w == 96 && h == 16) return std::vector<uint8_t>{SETCOMPINS, 0x02, SETCONTRAST, uint8_t(ext ? 0x10 : 0xAF)};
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

base::Result<display::DisplayPtr> newDevice(const config::Display& cfg) {
  auto size = display::ParseSize(cfg.Size, kDescription.DefaultSize.Width, kDescription.DefaultSize.Height);
  if (!size) return base::Fail(display::InvalidAttribute("size", cfg.Size, size.error()));
  if (size->Height == 0)
    return base::Fail(base::Errorf("invalid size {}: the height is missing", base::Quote(cfg.Size)));
  // Sides that do not fit the frame's 16-bit sides are refused before the
  // panel is touched.
  if (size->Width < 0 || size->Width > INT16_MAX || size->Height < 0 || size->Height > INT16_MAX) {
    return base::Fail(noConfiguration("sh1106", size->Width, size->Height));
  }
  const bool spi = !display::OnI2C(kDescription, cfg);
  auto bus = oled::NewBus(cfg, std::chrono::nanoseconds(0));
  if (!bus) return base::Fail(bus.error());
  auto dev = std::make_shared<Device>(std::move(*bus), oled::SH1106, spi);
  if (auto st = dev->Configure({int16_t(size->Width), int16_t(size->Height), VccMode(0)}); !st) {
    return base::Fail(st.error());
  }
  return display::DisplayPtr(std::move(dev));
}

base::Result<display::DisplayPtr> newSH1107(const config::Display& cfg) {
  auto size = display::ParseSize(cfg.Size, kSH1107.DefaultSize.Width, kSH1107.DefaultSize.Height);
  if (!size) return base::Fail(display::InvalidAttribute("size", cfg.Size, size.error()));
  if (std::find(kSH1107.Sizes.begin(), kSH1107.Sizes.end(), *size) == kSH1107.Sizes.end()) {
    return base::Fail(noConfiguration("sh1107", size->Width, size->Height));
  }
  auto bus = oled::NewBus(cfg);
  if (!bus) return base::Fail(bus.error());
  auto dev = std::make_shared<Device>(std::move(*bus), oled::SH1107);
  if (auto st = dev->Configure({int16_t(size->Width), int16_t(size->Height), VccMode(0)}); !st) {
    return base::Fail(st.error());
  }
  return display::DisplayPtr(std::move(dev));
}

// The SH1107 modules' contrast (the controller's reset value).
constexpr uint8_t kSH1107Contrast = 0x80;

std::vector<uint8_t> sh1107Setup(int w, int h) {
  // The 128 x 128 glass is on all 128 common lines, scanned re-mapped. The
  // 64 common lines of the 1.3" glass are the middle ones: 64 lines scanned
  // in order from the line the offset 60 puts on COM32.
  const bool all = w == 128 && h == 128;
  return {
      DISPLAYOFF,
      SETDISPLAYCLOCKDIV,
      0x51,  // divide ratio 2, the oscillator at its power-on frequency (0101)
      SETMULTIPLEX,
      uint8_t(all ? 0x7F : 0x3F),  // 128 or 64 lines
      SETDISPLAYOFFSET,
      uint8_t(all ? 0x00 : 0x60),
      SH1107_SETSTARTLINE,
      0x00,
      SH1107_PAGEADDRESSING,
      uint8_t(all ? SEGREMAP | 0x01 : SEGREMAP),  // reversed, or normal
      uint8_t(all ? COMSCANDEC : COMSCANINC),
      SETCONTRAST,
      kSH1107Contrast,
      SETPRECHARGE,
      0x22,
      SETVCOMDETECT,
      0x35,
      DISPLAYALLON_RESUME,
      NORMALDISPLAY,
      DISPLAYON,
  };
}

base::Status Device::Configure(const Config& cfg) {
  if (variant_->StartLineDC) return configureSH1107(cfg);
  const int w = cfg.Width != 0 ? cfg.Width : 128;
  const int h = cfg.Height != 0 ? cfg.Height : 64;
  const VccMode vcc = cfg.VccState != 0 ? cfg.VccState : SWITCHCAPVCC;
  const auto step10 = comAndContrast(w, h, vcc);
  if (step10) {
    // Only a known size gets a frame: no other size can be driven, and a
    // negative or huge one could not be made at all.
    makeFrame(w, h, vcc);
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
  const bool ext = vcc == EXTERNALVCC;
  const uint8_t head[] = {
      DISPLAYOFF,      SETDISPLAYCLOCKDIV,         0x80,       SETMULTIPLEX,
      uint8_t(h - 1),  SETDISPLAYOFFSET,           0x00,       SETSTARTLINE,
      CHARGEPUMP,      uint8_t(ext ? 0x10 : 0x14), MEMORYMODE, 0x00,
      SEGREMAP | 0x01,  // reversed
      COMSCANDEC,
  };
  send(head);
  if (!step10) return base::Fail(noConfiguration(variant_->Type, w, h));
  send(*step10);
  const uint8_t tail[] = {
      SETPRECHARGE,  uint8_t(ext ? 0x22 : 0xF1), SETVCOMDETECT, 0x40, DISPLAYALLON_RESUME,
      NORMALDISPLAY, DEACTIVATE_SCROLL,          DISPLAYON,
  };
  send(tail);
  return first;
}

base::Status Device::configureSH1107(const Config& cfg) {
  const int w = cfg.Width != 0 ? cfg.Width : 128;
  const int h = cfg.Height != 0 ? cfg.Height : 128;
  const display::Dimensions size{w, h};
  const auto& sizes = variant_->Sizes;
  if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
    return base::Fail(noConfiguration(variant_->Type, w, h));
  makeFrame(w, h, cfg.VccState != 0 ? cfg.VccState : SWITCHCAPVCC);
  contrast_ = kSH1107Contrast;
  base::Status first;
  for (uint8_t b : sh1107Setup(w, h)) {
    auto st = Command(b);
    if (!st && first) first = st;
  }
  return first;
}

void Device::makeFrame(int w, int h, VccMode vcc) {
  width_ = int16_t(w);
  height_ = int16_t(h);
  bufferSize_ = int16_t(w * h / 8);
  vccState_ = vcc;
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
    keep(Command(uint8_t(0xB0 | p)));
    keep(Command(SETLOWCOLUMN));
    keep(Command(SETHIGHCOLUMN));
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
  if (variant_->StartLineDC && width_ > height_) return refreshTurned();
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
    const uint8_t place[] = {uint8_t(0xB0 | (p & 15)), uint8_t(SETLOWCOLUMN | (col & 0x0F)),
                             uint8_t(SETHIGHCOLUMN | (col >> 4))};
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

base::Status Device::Halt() {
  // Off before the bus goes: a panel left lit shows its last picture until
  // the power goes, and burns it in.
  base::Status st = Command(DISPLAYOFF);
  base::Status closed = bus_->Halt();
  if (!st) return st;
  return closed;
}

base::Status Device::SetRest(Rest rest) {
  if (rest == rest_) return {};
  if (rest_ == Rest::Dim) {
    if (auto st = Command(SETCONTRAST); !st) return st;
    if (auto st = Command(contrast_); !st) return st;
  } else if (rest_ == Rest::Off) {
    if (auto st = Command(DISPLAYON); !st) return st;
  }
  rest_ = Rest::Awake;
  if (rest == Rest::Dim) {
    if (auto st = Command(SETCONTRAST); !st) return st;
    if (auto st = Command(0x00); !st) return st;
  } else if (rest == Rest::Off) {
    if (auto st = Command(DISPLAYOFF); !st) return st;
  }
  rest_ = rest;
  return {};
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

}  // namespace sh1106
