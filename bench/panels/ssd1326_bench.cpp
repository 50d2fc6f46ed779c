// The SSD1326 bench panel: painting a line of text into its frame and sending
// the whole frame, over a bus that discards the bytes.
#include <benchmark/benchmark.h>

#include "common/alloc_counter.h"
#include "common/discard.h"
#include "display/ssd1326/ssd1326.h"
#include "font/face7x13.h"
#include "pixel/color.h"

namespace {

std::unique_ptr<ssd1326::Device> device(benchmark::State& state) {
  auto bus = hardware::OpenI2C("");
  if (!bus) state.SkipWithError(bus.error().Message().c_str());
  auto dev = ssd1326::NewI2C(*bus, 0x3c);
  if (!dev) state.SkipWithError(dev.error().Message().c_str());
  return dev ? std::move(*dev) : nullptr;
}

// One full refresh: two range commands and 64 data writes of 17 bytes.
void BM_SSD1326Refresh(benchmark::State& state) {
  bench::DiscardBoard board;
  board.AddI2CBus(1);  // the panel at 0x3c on I2C1
  auto dev = device(state);
  if (!dev) return;
  const long before = g_allocations.load();
  for (auto _ : state) {
    if (auto st = dev->Refresh(); !st) state.SkipWithError(st.error().Message().c_str());
  }
  state.counters["allocs/op"] = double(g_allocations.load() - before) / double(state.iterations());
  state.counters["bytes/op"] = double(board.BytesWritten()) / double(state.iterations());
}
BENCHMARK(BM_SSD1326Refresh);

// A full line of 36 glyphs painted into the frame through the generic drawer.
void BM_SSD1326DrawText(benchmark::State& state) {
  bench::DiscardBoard board;
  board.AddI2CBus(1);  // the panel at 0x3c on I2C1
  auto dev = device(state);
  if (!dev) return;
  const long before = g_allocations.load();
  for (auto _ : state) {
    font::DrawString(*dev, pixel::Monochrome(1), font::P(0, 29), "0123456789 abcdefghijklmnopqrstuvwxy");
    benchmark::DoNotOptimize(dev->buf->Pix.data());
  }
  state.counters["allocs/op"] = double(g_allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_SSD1326DrawText);

}  // namespace
