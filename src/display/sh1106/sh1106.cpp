#include "display/sh1106/sh1106.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "display/options.h"
#include "image/draw.h"

namespace sh1106 {

namespace {

const display::Registration registration{"sh1106", newDevice};

// The COM pins and contrast bytes of a known panel size.
std::optional<std::vector<uint8_t>> comAndContrast(int w, int h, VccMode vcc) {
  const bool ext = vcc == EXTERNALVCC;
  if ((w == 128 && h == 64) || (w == 64 && h == 48)) return std::vector<uint8_t>{SETCOMPINS, 0x12, SETCONTRAST, uint8_t(ext ? 0x9F : 0xCF)};
  if (w == 128 && h == 32) return std::vector<uint8_t>{SETCOMPINS, 0x02, SETCONTRAST, 0x8F};
  if (w == 96 && h == 16) return std::vector<uint8_t>{SETCOMPINS, 0x02, SETCONTRAST, uint8_t(ext ? 0x10 : 0xAF)};
  return std::nullopt;
}

base::Error noConfiguration(int w, int h) { return base::Errorf("sh1106: no configuration for {}x{}", w, h); }

}  // namespace

base::Result<display::DisplayPtr> newDevice(const config::Display& cfg) {
  auto size = display::ParseSize(cfg.Size, 128, 0);
  if (!size) {
    return base::Fail(base::WrapMessage(
        fmt::format("invalid size {}: {}", base::Quote(cfg.Size), size.error().Message()), size.error()));
  }
  if (size->Height == 0) return base::Fail(base::Errorf("invalid size {}: the height is missing", base::Quote(cfg.Size)));
  // Sides that do not fit the frame's 16-bit sides are refused before the
  // panel is touched.
  if (size->Width < 0 || size->Width > INT16_MAX || size->Height < 0 || size->Height > INT16_MAX) {
    return base::Fail(noConfiguration(size->Width, size->Height));
  }
  auto bus = oled::NewBus(cfg);
  if (!bus) return base::Fail(bus.error());
  auto dev = std::make_shared<Device>(std::move(*bus));
  if (auto st = dev->Configure({int16_t(size->Width), int16_t(size->Height), VccMode(0)}); !st) {
    return base::Fail(st.error());
  }
  return display::DisplayPtr(std::move(dev));
}

base::Status Device::Configure(const Config& cfg) {
  const int w = cfg.Width != 0 ? cfg.Width : 128;
  const int h = cfg.Height != 0 ? cfg.Height : 64;
  const VccMode vcc = cfg.VccState != 0 ? cfg.VccState : SWITCHCAPVCC;
  const auto step10 = comAndContrast(w, h, vcc);
  if (step10) {
    // Only a known size gets a frame: no other size can be driven, and a
    // negative or huge one could not be made at all.
    width_ = int16_t(w);
    height_ = int16_t(h);
    bufferSize_ = int16_t(w * h / 8);
    vccState_ = vcc;
    buffer_ = pixel::NewImage<pixel::Monochrome>(w, h);
    page_.assign(size_t(w), 0);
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
      DISPLAYOFF,
      SETDISPLAYCLOCKDIV, 0x80,
      SETMULTIPLEX, uint8_t(h - 1),
      SETDISPLAYOFFSET, 0x00,
      SETSTARTLINE,
      CHARGEPUMP, uint8_t(ext ? 0x10 : 0x14),
      MEMORYMODE, 0x00,
      SEGREMAP | 0x01,  // reversed
      COMSCANDEC,
  };
  send(head);
  if (!step10) return base::Fail(noConfiguration(w, h));
  send(*step10);
  const uint8_t tail[] = {
      SETPRECHARGE, uint8_t(ext ? 0x22 : 0xF1),
      SETVCOMDETECT, 0x40,
      DISPLAYALLON_RESUME,
      NORMALDISPLAY,
      DEACTIVATE_SCROLL,
      DISPLAYON,
  };
  send(tail);
  return first;
}

base::Status Device::Command(uint8_t command) {
  const uint8_t b[1] = {command};
  return bus_->Tx(b, true);
}

base::Status Device::Refresh() {
  base::Status first;
  auto keep = [&](base::Status st) {
    if (!st && first) first = std::move(st);
  };
  const int w = width_;
  const int pages = height_ / 8;
  if (!(width_ == 128 && height_ == 64)) {
    for (uint8_t b : {COLUMNADDR, uint8_t(0x00), uint8_t(w - 1), PAGEADDR, uint8_t(0x00), uint8_t(pages - 1)}) {
      keep(Command(b));
    }
  }
  const uint8_t* raw = buffer_.RawBuffer().data();
  for (int p = 0; p < pages; p++) {
    // Page p from column 2: the SH1106's 132 columns are centred on the glass.
    keep(Command(uint8_t(0xB0 | (p & 7))));
    keep(Command(SETLOWCOLUMN | 0x02));
    keep(Command(SETHIGHCOLUMN | 0x00));
    // The frame is row by row, most significant bit first; the controller
    // takes a column of eight rows per byte, the top row in bit 0.
    std::fill(page_.begin(), page_.end(), uint8_t(0));
    for (int i = 0; i < 8; i++) {
      const size_t row = size_t(p * 8 + i) * size_t(w);
      for (int c = 0; c < w; c++) {
        const size_t idx = row + size_t(c);
        page_[size_t(c)] |= uint8_t(((raw[idx >> 3] >> (7 - (idx & 7))) & 1) << i);
      }
    }
    keep(bus_->Tx(page_, false));
  }
  return first;
}

base::Status Device::DrawImage(const image::Image& img) {
  // Source copy over the frame from img's (0, 0), converted as the frame's
  // own Set converts (the 8-bit channels of the premultiplied colour).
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
