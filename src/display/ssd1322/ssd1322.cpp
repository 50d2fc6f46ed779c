// The "ssd1322" display type.
#include "display/ssd1322/ssd1322.h"

#include <algorithm>
#include <cstring>

#include "display/description.h"
#include "display/options.h"
#include "display/registry.h"

namespace ssd1322 {
namespace {

// The serial interface's write clock cycle is at least 100 ns.
constexpr const char* kDefaultFrequency = "10MHz";

constexpr display::Dimensions kSizes[] = {{256, 64}};
constexpr std::string_view kReads[] = {"size", "port", "frequency", "dc", "reset", "cs"};

const display::Description kDescription{
    .Type = "ssd1322",
    .DefaultSize = {256, 64},
    .Sizes = kSizes,
    .Reads = kReads,
    .Bus = display::Transport::SPI,
    .New = newDisplay,
};
const display::Registration registration{kDescription};

}  // namespace

// The first column address centres the glass in the 120 addresses of four pixels each: a width of
// 256 uses 64 addresses, so (120 - 64) / 2 = 28. sent_ has one byte per frame byte and starts at
// zero.
Dev::Dev(oled::BusPtr bus, int width, int height)
    : bus_(std::move(bus)),
      frame_(image::Rect(0, 0, width, height)),
      sent_(frame_.Pix.size(), 0),
      firstColumn_(uint8_t((kColumnAddresses - width / 4) / 2)) {}

// The device is returned only after init has set up and cleared the panel; an init failure is
// returned in its place.
base::Result<std::shared_ptr<Dev>> Dev::New(oled::BusPtr bus, int width, int height) {
  auto d = std::make_shared<Dev>(std::move(bus), width, height);
  if (auto st = d->init(); !st) return base::Fail(st.error());
  return d;
}

// The command byte goes out with the flag true and the parameters with it false, as separate
// transfers; a command with no parameters sends just the one byte.
base::Status Dev::command(uint8_t c, std::initializer_list<uint8_t> params) {
  const uint8_t cmd[] = {c};
  if (auto st = bus_->Tx(cmd, true); !st) return st;
  if (params.size() == 0) return {};
  return bus_->Tx(std::span(params.begin(), params.size()), false);
}

// The set-up the modules' makers publish: upright with nibble re-map and COM
// scan re-map (A0 14 11), multiplex ratio the glass's height, internal VDD,
// external VSL, the default grey table; then the glass cleared and lit.
base::Status Dev::init() {
  // The multiplex ratio is the height minus one: 64 rows give 63.
  const uint8_t mux = uint8_t(frame_.Rect.Dy() - 1);
  const struct {
    uint8_t c;
    std::initializer_list<uint8_t> p;
  } steps[] = {
      {SET_COMMAND_LOCK, {0x12}},   {DISPLAY_OFF, {}},
      {SET_CLOCK, {0x91}},          {SET_MUX_RATIO, {mux}},
      {SET_DISPLAY_OFFSET, {0x00}}, {SET_START_LINE, {0x00}},
      {SET_REMAP, {0x14, 0x11}},    {FUNCTION_SELECTION, {0x01}},
      {SET_VSL, {0xA0, 0xFD}},      {SET_CONTRAST, {0x9F}},
      {MASTER_CURRENT, {0x0F}},     {DEFAULT_GRAY_TABLE, {}},
      {SET_PHASE_LENGTH, {0xE2}},   {DISPLAY_ENHANCEMENT, {0x82, 0x20}},
      {SET_PRECHARGE, {0x1F}},      {SET_SECOND_PRECHARGE, {0x08}},
      {SET_VCOMH, {0x07}},          {DISPLAY_NORMAL, {}},
  };
  for (const auto& s : steps) {
    if (auto st = command(s.c, s.p); !st) return st;
  }
  // The glass's memory black: what the panel shows is then the frame.
  std::fill(sent_.begin(), sent_.end(), uint8_t{1});
  return send(0, frame_.Rect.Dy());
}

// Opens a window from firstColumn_ to lastColumn and from firstRow to endRow - 1, writes those
// rows' bytes, and records them in sent_ as what the panel holds. For width 256, lastColumn is 28
// + 64 - 1 = 91.
base::Status Dev::send(int firstRow, int endRow) {
  const int stride = frame_.Stride;
  const uint8_t lastColumn = uint8_t(firstColumn_ + frame_.Rect.Dx() / 4 - 1);
  if (auto st = command(SET_COLUMN_ADDRESS, {firstColumn_, lastColumn}); !st) return st;
  if (auto st = command(SET_ROW_ADDRESS, {uint8_t(firstRow), uint8_t(endRow - 1)}); !st) return st;
  if (auto st = command(WRITE_RAM); !st) return st;
  const std::span<const uint8_t> rows(frame_.Pix.data() + size_t(firstRow) * size_t(stride),
                                      size_t(endRow - firstRow) * size_t(stride));
  if (auto st = bus_->Tx(rows, false); !st) return st;
  std::memcpy(sent_.data() + size_t(firstRow) * size_t(stride), rows.data(), rows.size());
  // The first transfer after init or Halt turns the display on, so the panel lights only once its
  // memory holds the frame.
  if (!on_) {
    if (auto st = command(DISPLAY_ON); !st) return st;
    on_ = true;
  }
  return {};
}

base::Status Dev::Refresh() {
  const int h = frame_.Rect.Dy();
  const size_t stride = size_t(frame_.Stride);
  const auto changed = [&](int y) {
    return std::memcmp(frame_.Pix.data() + size_t(y) * stride, sent_.data() + size_t(y) * stride, stride) != 0;
  };
  // Only the band from the first changed row to the last changed row is sent; unchanged rows
  // inside it go out again.
  int first = 0;
  while (first < h && !changed(first)) ++first;
  // With no row changed, nothing is written; a halted panel is only switched back on.
  if (first == h) {
    if (on_) return {};
    if (auto st = command(DISPLAY_ON); !st) return st;
    on_ = true;
    return {};
  }
  int end = h;
  while (!changed(end - 1)) --end;
  return send(first, end);
}

base::Status Dev::DrawImage(const image::Image& img) {
  // The frame is zeroed first, so points the image does not cover end up black.
  std::fill(frame_.Pix.begin(), frame_.Pix.end(), uint8_t{0});
  frame_.DrawFrom(img);
  return Refresh();
}

base::Status Dev::Halt() {
  // on_ is cleared even if the command fails, so the next transfer sends DISPLAY_ON again.
  on_ = false;
  return command(DISPLAY_OFF);
}

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) {
  auto size = display::ParseSize(cfg.Size, kDescription.DefaultSize.Width, kDescription.DefaultSize.Height);
  if (!size) return base::Fail(size.error());
  const int w = size->Width, h = size->Height;
  // The upper width bound is 4 * kColumnAddresses = 480, and the height bound is kRows. Widths
  // must be multiples of 8.
  if (w < 8 || w > 4 * kColumnAddresses || w % 8 != 0 || h < 16 || h > kRows) {
    return base::Fail(base::Errorf(
        "invalid panel size {}x{}: the width must be a multiple of 8 from 8 to 480 and the height from 16 to 128", w,
        h));
  }
  // The frequency default goes into a copy, leaving the caller's block unchanged.
  config::Display spi = cfg;
  if (spi.Freq.empty()) spi.Freq = kDefaultFrequency;
  auto bus = oled::OpenSPI(spi, oled::Wiring{});
  if (!bus) return base::Fail(bus.error());
  // Dev::New runs the controller set-up, and a set-up failure is returned as this factory's error.
  auto d = Dev::New(std::move(*bus), w, h);
  if (!d) return base::Fail(d.error());
  return display::DisplayPtr(*d);
}

}  // namespace ssd1322
