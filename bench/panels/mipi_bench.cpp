// The colour controllers over the shared MIPI core that send pixels high byte
// first (ST7735, ILI9341, GC9A01), over a machine that discards every byte:
// the decoded splash and a full-screen fill on each glass. The ST7789 (low
// byte first) has its own benchmark beside this one.
#include <benchmark/benchmark.h>

#include <memory>

#include "common/alloc_counter.h"
#include "common/discard.h"
#include "common/per_call.h"
#include "display/gc9a01/gc9a01.h"
#include "display/ili9341/ili9341.h"
#include "display/st7735/st7735.h"

namespace {

// The panel's wiring: SPI0 with CE0, D/C on GPIO24, reset on GPIO25, the
// backlight on GPIO18.
void wire(bench::DiscardBoard& board) { board.AddSPIPort(0, 0).AddPins({"GPIO24", "GPIO25", "GPIO18"}); }

std::shared_ptr<mipi::Device565> panel(const mipi::PanelType& c) {
  config::Display cfg;
  cfg.Type = c.Name;
  cfg.DC = "GPIO24";
  cfg.Reset = "GPIO25";
  cfg.BL = "GPIO18";
  auto d = mipi::NewDisplay(cfg, c);
  if (!d) return nullptr;
  return std::dynamic_pointer_cast<mipi::Device565>(*d);
}

void drawImage(benchmark::State& state, const mipi::PanelType& c) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel(c);
  bench::DrawSplashLoop(state, board, dev.get());
}

void fillScreen(benchmark::State& state, const mipi::PanelType& c) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel(c);
  if (!dev) return state.SkipWithError("no panel");
  const long long bytes = board.BytesWritten();
  const long before = g_allocations.load();
  uint16_t v = 0;
  for (auto _ : state) dev->FillScreen(pixel::RGB565BE(++v));
  bench::PerCall(state, before, board, bytes);
}

BENCHMARK_CAPTURE(drawImage, ST7735_128x160, st7735::kType)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawImage, ILI9341_240x320, ili9341::kType)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawImage, GC9A01_240x240, gc9a01::kType)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fillScreen, ILI9341_240x320, ili9341::kType)->Unit(benchmark::kMicrosecond);

}  // namespace
