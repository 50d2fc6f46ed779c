// The SSD1322 greyscale panel (256 x 64, 16 levels) over a machine that
// discards every byte: the decoded splash into its 4-bit frame and out, and a
// refresh with nothing changed.
#include <benchmark/benchmark.h>

#include "base/file.h"
#include "common/alloc_counter.h"
#include "common/discard.h"
#include "display/ssd1322/ssd1322.h"
#include "image/decode.h"

namespace {

// The panel's wiring: SPI0, D/C on GPIO24, reset on GPIO25, chip select on
// GPIO8 (CE0 driven as a line).
void wire(bench::DiscardBoard& board) { board.AddSPIPort(0, 0).AddPins({"GPIO24", "GPIO25", "GPIO8"}); }

std::shared_ptr<ssd1322::Dev> panel() {
  config::Display cfg;
  cfg.Type = "ssd1322";
  cfg.DC = "GPIO24";
  cfg.Reset = "GPIO25";
  cfg.CS = "GPIO8";
  auto d = ssd1322::newDisplay(cfg);
  if (!d) return nullptr;
  return std::dynamic_pointer_cast<ssd1322::Dev>(*d);
}

// Every frame differs from the last (the splash and its negative in turn), so
// each call converts and sends the whole glass.
void BM_SSD1322_DrawImage(benchmark::State& state) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel();
  auto data = base::ReadFile(SONDRIL_SPLASH);
  if (!dev || !data) return state.SkipWithError("no panel or no splash");
  auto pic = image::Decode(std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
  if (!pic) return state.SkipWithError(pic.error().Message().c_str());
  image::RGBA black(image::Rect(0, 0, 1, 1));
  const long long bytes = board.BytesWritten();
  const long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dev->DrawImage(*pic->Picture));
    benchmark::DoNotOptimize(dev->DrawImage(black));
  }
  const double n = double(state.iterations()) * 2;
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / n;
  state.counters["bytes/frame"] = double(board.BytesWritten() - bytes) / n;
}
BENCHMARK(BM_SSD1322_DrawImage)->Unit(benchmark::kMicrosecond);

void BM_SSD1322_RefreshUnchanged(benchmark::State& state) {
  bench::DiscardBoard board;
  wire(board);
  auto dev = panel();
  if (!dev) return state.SkipWithError("no panel");
  const long before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(dev->Refresh());
  state.counters["allocs/iter"] = double(g_allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_SSD1322_RefreshUnchanged);

}  // namespace
