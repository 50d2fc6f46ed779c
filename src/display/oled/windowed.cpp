/*
 * Drives the family rows that have window commands. Each row is registered as a display type whose
 * factory parses the size, opens the bus with this module's wiring, checks the size and sends the
 * whole set-up in one command transfer. Dev keeps buffer_ as the frame believed to be on the
 * glass: page-major, w bytes a page, bit 0 the top row. Set and Draw write into a lazily made
 * surface, and every update diffs its frame against buffer_ and sends only the band of pages and
 * columns that changed. Halt and Scroll leave flags that the next command or update acts on.
 */
#include "display/oled/windowed.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "display/description.h"
#include "display/oled/commands.h"
#include "display/oled/rest.h"
#include "display/options.h"
#include "hardware/pin.h"
#include "image/draw.h"
#include "pixel/color.h"

namespace oled::windowed {

namespace {

// These rows read fewer attributes than the page-refreshed ones: no frequency and no chip select,
// because the wiring fixes the clock and leaves selection to the port.
constexpr std::string_view kReads[] = {"size", "bus", "addr", "port", "dc", "reset"};

// One description for each row of the family table that refreshes this way.
const std::vector<display::Description> kDescriptions = DescribeRows(true, kReads, newDevice);
// Runs during static initialisation and registers every row's description once; the bool only
// gives the call somewhere to run.
const bool registered = [] {
  for (const display::Description& d : kDescriptions) display::Register(d);
  return true;
}();

// How the modules are wired: on SPI the data/command and reset lines are
// optional (without dc the port would run 3-wire), chip select is the
// port's, the clock 3.3 MHz in mode 0 and nothing waits between transfers;
// on I2C a named reset line is pulsed only on the modules of rows that keep
// RES# on their header. The I2C path logs as it opens the bus.
Wiring wiring(const Options& opts) {
  return {
      .DC = Line::Optional,
      .Reset = Line::Optional,
      .CS = Line::Unread,
      .ResetOnI2C = opts.Variant->ResetOnI2C ? Line::Optional : Line::Unread,
      .Pulse = ResetPulse::Low,
      .Wait = std::chrono::nanoseconds(0),
      .Frequency = hardware::Frequency::KiloHertz(3300),
      .FixedFrequency = true,
      .Log = {{"type", std::string(opts.Variant->Type)},
              {"size", fmt::format("{}x{}", opts.W, opts.H)},
              {"mode", "i2c"}},
  };
}

}  // namespace

// Builds the whole set-up as one command list that ends with display on. The column and page
// window covers exactly the W x H glass from the row's first column. For example, 128 x 32 with
// first column f gives columns f to f+127, pages 0 to 3 and a multiplex ratio of 31.
std::vector<uint8_t> InitialisationBlock(const Options& opts) {
  const int first = opts.Variant->FirstColumn(opts.W);
  // Rotated flips both axes at once. The flags are ORed, not toggled, so a mirror set together
  // with Rotated does not cancel it.
  const bool segA0 = opts.Rotated || opts.MirrorHorizontal;
  const bool comInc = opts.Rotated || opts.MirrorVertical;
  uint8_t comPins = opts.Sequential ? 0x02 : 0x12;
  // The swap adds bit 0x20 to either configuration: sequential with the swap gives 0x22,
  // alternative gives 0x32.
  if (opts.SwapTopBottom) comPins |= 0x20;
  std::vector<uint8_t> init{
      cmd::SetDisplayOff,
      cmd::SetDisplayOffset,
      0x00,
      cmd::SetDisplayStartLine,
      uint8_t(cmd::SetSegmentRemap | (segA0 ? 0x00 : 0x01)),  // column 127 on SEG0 unless turned
      comInc ? cmd::SetCOMScanIncrement : cmd::SetCOMScanDecrement,
      cmd::SetCOMPinsHardwareConfiguration,
      comPins,
      cmd::SetContrastControl,
      opts.Variant->Contrast,
      cmd::EntireDisplayOnResume,
      cmd::SetNormalDisplay,
      cmd::SetDisplayClockDivideRatio,
      0xF0,  // divide ratio 1, highest oscillator frequency
      cmd::ChargePumpSetting,
      cmd::ChargePumpOn,
      cmd::SetPrechargePeriod,
      0xF1,  // phase 1 one clock, phase 2 fifteen clocks
      cmd::SetVCOMHDeselectLevel,
      0x40,
      cmd::DeactivateScroll,
      cmd::SetMultiplexRatio,
      // 16 rows at least: the controller takes no lower ratio.
      uint8_t(std::max(opts.H, 16) - 1),
      cmd::SetMemoryAddressingMode,
      0x00,  // horizontal addressing
      cmd::SetColumnAddress,
      uint8_t(first),
      uint8_t(first + opts.W - 1),
      cmd::SetPageAddress,
      0x00,
      uint8_t(opts.H / 8 - 1),
      cmd::SetDisplayOn,
  };
  if (!opts.Variant->ChargePump) {
    // An external supply: the controller would read the pump's bytes as data.
    const auto pump = std::find(init.begin(), init.end(), cmd::ChargePumpSetting);
    // The command and its parameter are erased together, so every later command keeps its
    // parameters after it.
    init.erase(pump, pump + 2);
  }
  return init;
}

// ---------------------------------------------------------------------------
// Creation

base::Result<display::DisplayPtr> newDevice(const config::Display& cfg) { return newDevice(cfg, SSD1306); }

// Refuses page-addressed rows. The size is parsed with DefaultOptions' size as its default, and
// New then checks it against the row and sends the set-up.
base::Result<display::DisplayPtr> newDevice(const config::Display& cfg, const Variant& v) {
  if (!v.Windows) return base::Fail(base::Errorf("{}: page addressing only: not driven with windows", v.Type));
  auto size = display::ParseSize(cfg.Size, DefaultOptions.W, DefaultOptions.H);
  if (!size) return base::Fail(display::InvalidAttribute("size", cfg.Size, size.error()));
  Options opts = DefaultOptions;
  opts.Variant = &v;
  opts.W = size->Width;
  opts.H = size->Height;
  // Wide, short modules (128 x 32, 96 x 16) are wired for the sequential COM
  // pin configuration; with the alternative one they show every other row.
  if (opts.W > 2 * opts.H) opts.Sequential = true;
  auto bus = Open(cfg, wiring(opts));
  if (!bus) return base::Fail(bus.error());
  auto dev = New(std::move(*bus), opts);
  if (!dev) return base::Fail(dev.error());
  return display::DisplayPtr(std::move(*dev));
}

// Both sides must be whole multiples of 8, from 8 up to the row's columns and rows, because
// buffer_ and the page window count whole bytes and pages. A device is returned only after its
// set-up block went out.
base::Result<DevPtr> New(BusPtr bus, const Options& opts) {
  if (opts.W < 8 || opts.W > opts.Variant->Columns || opts.W % 8 != 0)
    return base::Fail(base::Errorf("{}: invalid width {}", opts.Variant->Type, opts.W));
  if (opts.H < 8 || opts.H > opts.Variant->Rows || opts.H % 8 != 0) {
    return base::Fail(base::Errorf("{}: invalid height {}", opts.Variant->Type, opts.H));
  }
  auto d = std::make_shared<Dev>(std::move(bus), opts);
  const std::vector<uint8_t> init = InitialisationBlock(opts);
  if (auto st = d->sendCommand(init); !st) return base::Fail(st.error());
  return d;
}

// buffer_ starts as W*H/8 zero bytes, so the first update sends every page that has any lit pixel.
Dev::Dev(BusPtr bus, const Options& opts)
    : bus_(std::move(bus)),
      variant_(opts.Variant),
      rect_{{0, 0}, {opts.W, opts.H}},
      buffer_(size_t(opts.W) * size_t(opts.H) / 8, 0),
      startPage_(0),
      endPage_(opts.H / 8),
      startCol_(0),
      endCol_(opts.W) {}

// ---------------------------------------------------------------------------
// Drawing

image::Color Dev::At(int x, int y) const {
  // Until the first Set or Draw there is no surface, and every pixel reads as off.
  if (!next_) return pixel::Monochrome(0);
  return next_->At(x, y);
}

void Dev::Set(int x, int y, image::Color c) {
  // The surface is made on first use, sized to the whole panel.
  if (!next_) next_.emplace(rect_);
  next_->Set(x, y, c);
}

base::Status Dev::Refresh() {
  // Without a surface nothing has been drawn through Set or Draw, so nothing is sent.
  if (!next_) return {};
  return update(next_->Pix());
}

base::Status Dev::Draw(image::Rectangle r, const image::Image& src, image::Point sp) {
  // A whole-panel vertical-LSB image drawn from the origin is already in the controller's byte
  // order. Its pixels are diffed and sent directly, and next_ is left as it was.
  if (auto* v = dynamic_cast<const pixel::VerticalLSB*>(&src);
      v && v->Bounds() == rect_ && r == rect_ && sp == image::Point{}) {
    return update(v->Pix());
  }
  if (!next_) next_.emplace(rect_);
  if (&src == static_cast<const image::Image*>(this)) {
    // Drawing the panel onto itself: read from a snapshot of the surface.
    const pixel::VerticalLSB snapshot = *next_;
    next_->DrawFrom(r, snapshot, sp);
  } else {
    next_->DrawFrom(r, src, sp);
  }
  return update(next_->Pix());
}

base::Result<int> Dev::Write(std::span<const uint8_t> pixels) {
  // The stream must be exactly one frame in buffer_'s layout; for example, 128 x 64 takes 1024
  // bytes. next_ is not updated from it.
  if (pixels.size() != buffer_.size()) {
    return base::Fail(base::Errorf("ssd1306: invalid pixel stream length; expected {} bytes, got {} bytes",
                                   buffer_.size(), pixels.size()));
  }
  if (auto st = update(pixels); !st) return base::Fail(st.error());
  return int(pixels.size());
}

// ---------------------------------------------------------------------------
// Updating the panel

Dev::Band Dev::changedBand(std::span<const uint8_t> next) {
  // Finds the smallest band that holds every difference between buffer_ and next. Equal pages are
  // first trimmed from both ends, then the columns are tested only over the pages that remain.
  const int w = rect_.Dx();
  const int pages = rect_.Dy() / 8;
  // After a scroll the glass no longer matches buffer_, so this update sends the whole panel once
  // and clears the flag.
  if (scrolled_) {
    scrolled_ = false;
    return {0, pages, 0, w, false};
  }
  const uint8_t* cur = buffer_.data();
  const uint8_t* nxt = next.data();
  auto pageEqual = [&](int p) { return std::memcmp(cur + p * w, nxt + p * w, size_t(w)) == 0; };
  int startPage = 0;
  while (startPage < pages && pageEqual(startPage)) startPage++;
  int endPage = pages;
  while (endPage > startPage && pageEqual(endPage - 1)) endPage--;
  if (startPage == endPage) return {0, 0, 0, 0, true};
  auto columnDiffers = [&](int col) {
    for (int p = startPage; p < endPage; p++) {
      if (cur[p * w + col] != nxt[p * w + col]) return true;
    }
    return false;
  };
  // For example, on a 128-wide panel where only byte 5 of page 2 differs, the band is pages 2 to 3
  // and columns 5 to 6, both ends exclusive.
  int startCol = 0;
  while (startCol < w && !columnDiffers(startCol)) startCol++;
  int endCol = w;
  while (endCol > startCol && !columnDiffers(endCol - 1)) endCol--;
  return {startPage, endPage, startCol, endCol, false};
}

base::Status Dev::update(std::span<const uint8_t> next) {
  // buffer_ takes all of next before anything is sent. A failing transfer therefore stops the loop
  // with buffer_ already holding frames the glass may lack, and those pages are not resent until
  // they change again.
  const Band s = changedBand(next);
  if (s.skip) return {};
  // The copy is skipped when next already is buffer_'s own storage.
  if (next.data() != buffer_.data()) std::copy(next.begin(), next.end(), buffer_.begin());
  startPage_ = s.startPage;
  endPage_ = s.endPage;
  startCol_ = s.startCol;
  endCol_ = s.endCol;
  const size_t w = size_t(rect_.Dx());
  // Each page is placed at its first changed column, offset by the row's first glass column, and
  // only that page's slice of the band follows as data.
  const int col = variant_->FirstColumn(rect_.Dx()) + s.startCol;
  for (int p = s.startPage; p < s.endPage; p++) {
    if (auto st = sendCommand(cmd::PlaceAt(p, col)); !st) return st;
    const auto row =
        std::span<const uint8_t>(buffer_).subspan(size_t(p) * w + size_t(s.startCol), size_t(s.endCol - s.startCol));
    if (auto st = sendData(row); !st) return st;
  }
  return {};
}

base::Status Dev::sendCommand(std::span<const uint8_t> c) {
  // After a Halt the next command transfer is led by display-on, so any command wakes the panel.
  // The flag is cleared before the transfer, so a failed transfer does not try the wake again.
  static constexpr uint8_t wake[1] = {cmd::SetDisplayOn};
  std::span<const uint8_t> lead;
  if (halted_) {
    lead = wake;
    halted_ = false;
  }
  if (bus_->ThreeWire()) return base::Fail(base::Errorf("{}: 3-wire SPI mode is not yet implemented", variant_->Type));
  return bus_->Tx(lead, c, true);
}

base::Status Dev::sendData(std::span<const uint8_t> c) {
  if (halted_) {
    // An empty command list still carries the wake lead, so data sent after a Halt reaches a lit
    // panel.
    if (auto st = sendCommand({}); !st) return st;
  }
  return bus_->Tx(c, false);
}

// ---------------------------------------------------------------------------
// Panel controls

base::Status Dev::Scroll(ScrollDirection o, ScrollInterval rate, int startLine, int endLine) {
  const int h = rect_.Dy();
  if (endLine == -1) endLine = h;
  if (startLine >= endLine) {
    return base::Fail(base::Errorf("startLine ({}) must be lower than endLine ({})", startLine, endLine));
  }
  if (startLine % 8 != 0 || startLine < 0 || startLine >= h) {
    return base::Fail(base::Errorf("invalid startLine {}", startLine));
  }
  if (endLine % 8 != 0 || endLine > h) return base::Fail(base::Errorf("invalid endLine {}", endLine));
  // Set before the command is sent, even if it then fails, so the next update sends the whole
  // panel.
  scrolled_ = true;
  const uint8_t start = uint8_t(startLine / 8), end = uint8_t(endLine / 8 - 1);
  if (o == Left || o == Right) {
    // The direction's own value is the first command byte.
    const uint8_t bytes[] = {uint8_t(o), 0x00, start, uint8_t(rate), end, 0x00, 0xFF, cmd::ActivateScroll};
    return sendCommand(bytes);
  }
  // Vertical and horizontal: one row of vertical offset per step.
  const uint8_t bytes[] = {uint8_t(o), 0x00, start, uint8_t(rate), end, 0x01, cmd::ActivateScroll};
  return sendCommand(bytes);
}

base::Status Dev::StopScroll() {
  const uint8_t bytes[] = {cmd::DeactivateScroll};
  return sendCommand(bytes);
}

base::Status Dev::SetContrast(uint8_t level) {
  const uint8_t bytes[] = {cmd::SetContrastControl, level};
  return sendCommand(bytes);
}

base::Status Dev::SetRest(Rest rest) {
  // Waking from Dim restores the row's set-up contrast, not a level set later with SetContrast.
  return ChangeRest(rest_, rest, variant_->Contrast, [this](std::span<const uint8_t> c) { return sendCommand(c); });
}

base::Status Dev::SetDisplayStartLine(uint8_t startLine) {
  if (startLine > 63) return base::Fail(base::Errorf("ssd1306: invalid startLine {}", startLine));
  const uint8_t bytes[] = {uint8_t(cmd::SetDisplayStartLine | startLine)};
  return sendCommand(bytes);
}

base::Status Dev::Invert(bool blackOnWhite) {
  const uint8_t bytes[] = {blackOnWhite ? cmd::SetInverseDisplay : cmd::SetNormalDisplay};
  return sendCommand(bytes);
}

base::Status Dev::Halt() {
  // Cleared first, so that a second Halt sends the display-off command alone.
  halted_ = false;
  const uint8_t bytes[] = {cmd::SetDisplayOff};
  auto st = sendCommand(bytes);
  // Marked halted only when display-off went out, so that only then does the next command lead
  // with display-on.
  if (st) halted_ = true;
  return st;
}

std::string Dev::String() const {
  const std::string size = fmt::format("({},{})", rect_.Dx(), rect_.Dy());
  // An SPI bus shows its connection and DC pin, or none, and an I2C bus its connection. Any other
  // bus shows its own String.
  if (const auto* spi = dynamic_cast<const SPI*>(bus_.get())) {
    return fmt::format("{}.Dev{{{}, {}, {}}}", variant_->Type, spi->conn->String(),
                       spi->DC ? spi->DC->String() : "none", size);
  }
  const auto* i2c = dynamic_cast<const I2C*>(bus_.get());
  return fmt::format("{}.Dev{{{}, {}}}", variant_->Type, i2c ? i2c->conn.String() : bus_->String(), size);
}

}  // namespace oled::windowed
