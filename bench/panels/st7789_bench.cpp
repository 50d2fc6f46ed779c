// The ST7789 driver over a machine that discards every byte: a 240 x 320
// panel, the decoded splash, a full-screen fill and a single pixel.
#include <benchmark/benchmark.h>

#include <memory>

#include "common/alloc_counter.h"
#include "common/discard.h"
#include "common/per_call.h"
#include "display/st7789/st7789.h"

namespace {

using Device = st7789::DeviceOf<pixel::RGB565BE>;

// The panel's wiring: SPI0 with CE0, D/C on GPIO24, reset on GPIO25, the
// backlight on GPIO18.
void wire(bench::DiscardBoard& board) { board.AddSPIPort(0, 0).AddPins({"GPIO24", "GPIO25", "GPIO18"}); }

// A configured 240 x 320 panel on the discarding machine.
std::shared_ptr<Device> panel() {
  config::Display cfg;
  cfg.Type = "st7789";
  cfg.DC = "GPIO24";
  cfg.Reset = "GPIO25";
  cfg.BL = "GPIO18";
  auto d = st7789::newDisplay(cfg);
  if (!d) return nullptr;
  return std::dynamic_pointer_cast<Device>(*d);
}

void BM_ST7789_DrawImage(benchmark::State& state) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel();
  bench::DrawSplashLoop(state, board, dev.get());
}
BENCHMARK(BM_ST7789_DrawImage)->Unit(benchmark::kMicrosecond);

void BM_ST7789_FillScreen(benchmark::State& state) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel();
  if (!dev) return state.SkipWithError("no panel");
  const long long bytes = board.BytesWritten();
  const long before = g_allocations.load();
  uint16_t c = 0;
  for (auto _ : state) {
    dev->FillScreen(pixel::RGB565BE(++c));
  }
  bench::PerCall(state, before, board, bytes);
  state.SetItemsProcessed(state.iterations() * 240 * 320);
}
BENCHMARK(BM_ST7789_FillScreen)->Unit(benchmark::kMicrosecond);

void BM_ST7789_SetPixel(benchmark::State& state) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel();
  if (!dev) return state.SkipWithError("no panel");
  const long long bytes = board.BytesWritten();
  const long before = g_allocations.load();
  int16_t i = 0;
  for (auto _ : state) {
    i = int16_t((i + 1) % 240);
    dev->SetPixel(i, int16_t(i + 40), pixel::RGB565BE(0xF800));
  }
  bench::PerCall(state, before, board, bytes);
}
BENCHMARK(BM_ST7789_SetPixel);

}  // namespace
