// The "st7735" display type.
#include "display/st7735/st7735.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "display/description.h"
#include "sim/models.h"

namespace st7735 {
namespace {

using namespace std::chrono_literals;
using namespace mipi;

// Frame rate, inversion, power and gamma as the data sheet recommends for
// its panels; the frame rate registers give about 60 Hz in every mode.
const Command kInit[] = {
    {FRMCTR1, {0x01, 0x2C, 0x2D}},
    {FRMCTR2, {0x01, 0x2C, 0x2D}},
    {FRMCTR3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D}},
    {INVCTR, {0x07}},
    {PWCTR1, {0xA2, 0x02, 0x84}},
    {PWCTR2, {0xC5}},
    {PWCTR3, {0x0A, 0x00}},
    {PWCTR4, {0x8A, 0x2A}},
    {PWCTR5, {0x8A, 0xEE}},
    {VMCTR1, {0x0E}},
    {GMCTRP1, {0x02, 0x1C, 0x07, 0x12, 0x37, 0x32, 0x29, 0x2D, 0x29, 0x25, 0x2B, 0x39, 0x00, 0x01, 0x03, 0x10}},
    {GMCTRN1, {0x03, 0x1D, 0x07, 0x06, 0x2E, 0x2C, 0x29, 0x2D, 0x2E, 0x2E, 0x37, 0x3F, 0x00, 0x00, 0x02, 0x10}},
};

base::Result<display::DisplayPtr> newDisplay(const config::Display& cfg) { return NewDisplay(cfg, kController); }
base::Result<display::DisplayPtr> newBlack(const config::Display& cfg) { return NewDisplay(cfg, kBlackTab); }
base::Result<display::DisplayPtr> newGreen(const config::Display& cfg) { return NewDisplay(cfg, kGreenTab); }

constexpr display::Dimensions kSizes[] = {{128, 160}, {128, 128}, {80, 160}};
constexpr display::Dimensions kTabSizes[] = {{128, 160}};

// The three kinds differ in their sizes, factory and model alone.
display::Description describe(std::string_view type, std::span<const display::Dimensions> sizes, display::Factory f,
                              display::ModelFactory model) {
  return {
      .Type = type,
      .DefaultSize = {128, 160},
      .ZeroSide = {128, 160},
      .Sizes = sizes,
      .Reads = kReads,
      .Bus = display::Transport::SPI,
      .New = std::move(f),
      .Model = model,
  };
}

const display::Description kDescription = describe("st7735", kSizes, newDisplay, sim::NewST7735);
const display::Description kBlackDescription = describe("st7735-black", kTabSizes, newBlack, sim::NewST7735Black);
const display::Description kGreenDescription = describe("st7735-green", kTabSizes, newGreen, sim::NewST7735Green);
const display::Registration registration{kDescription};
const display::Registration blackRegistration{kBlackDescription};
const display::Registration greenRegistration{kGreenDescription};

constexpr std::array<uint8_t, 4> kMadctl = {MADCTL_MX | MADCTL_MY, MADCTL_MY | MADCTL_MV, 0x00, MADCTL_MX | MADCTL_MV};

// The 1.8" kinds: the whole 128 x 160 glass and nothing else.
constexpr Wire tabWire(const char* type) {
  return {.Type = type,
          .DefaultWidth = 128,
          .DefaultHeight = 160,
          .MaxWidth = 128,
          .MaxHeight = 160,
          .Frequency = hardware::Frequency::MegaHertz(15),
          .OnlyLargest = true,
          .BacklightOptional = true};
}

Module blackTab(int, int) { return {128, 160, {128, 160, 0, 0}, false}; }
Module greenTab(int, int) { return {132, 162, {128, 160, 2, 1}, false}; }

}  // namespace

Module ModuleOf(int width, int height) {
  if (width == 128 && height == 160) return {128, 160, {128, 160, 0, 0}, false};
  // The 1.44" glass on a memory strapped 132 x 132: memory columns 2 to 129,
  // rows 1 to 128.
  if (width == 128 && height == 128) return {132, 132, {128, 128, 2, 1}, false};
  // The upright window's first column and row; the memory's are counted
  // from its far edges, the glass being turned over.
  const int column = (132 - width) / 2, row = (162 - height) / 2;
  const bool ips = width == 80 && height == 160;
  return {132, 162, {width, height, 132 - column - width, 162 - row - height}, ips};
}

const Controller kController{
    .Panel = {.Name = "st7735", .Madctl = kMadctl, .LittleEndian = false},
    .Wire = {.Type = "st7735",
             .DefaultWidth = kDescription.DefaultSize.Width,
             .DefaultHeight = kDescription.DefaultSize.Height,
             .MaxWidth = 132,
             .MaxHeight = 162,
             .Frequency = hardware::Frequency::MegaHertz(15),
             .BacklightOptional = true},
    .BGR = true,
    .Init = kInit,
    .ModuleOf = ModuleOf,
};

const Controller kBlackTab{
    .Panel = {.Name = "st7735-black", .Madctl = kMadctl, .LittleEndian = false},
    .Wire = tabWire("st7735-black"),
    .BGR = false,
    .Init = kInit,
    .ModuleOf = blackTab,
};

const Controller kGreenTab{
    .Panel = {.Name = "st7735-green", .Madctl = kMadctl, .LittleEndian = false},
    .Wire = tabWire("st7735-green"),
    .BGR = true,
    .Init = kInit,
    .ModuleOf = greenTab,
};

}  // namespace st7735
