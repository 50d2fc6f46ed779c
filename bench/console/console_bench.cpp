// A full refresh of an 80 x 24 console grid, written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/alloc_counter.h"
#include "display/console/console.h"
#include "pixel/color.h"

namespace {

void BM_ConsoleRefresh(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  console::Display d(80, 24, fd);
  // A checkerboard of all four cell characters.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 80; ++x) d.Set(x, y, pixel::Monochrome(uint8_t(((x / 2) ^ (y / 3)) & 1)));
  (void)d.Refresh();  // the first refresh sizes the buffer
  const long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.Refresh());
  }
  state.counters["allocs/iter"] = double(g_allocations.load() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * 80 * 24);
  close(fd);
}
BENCHMARK(BM_ConsoleRefresh);

void BM_ConsoleSet(benchmark::State& state) {
  console::Display d(80, 24, -1);
  uint8_t k = 0;
  for (auto _ : state) {
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 80; ++x) d.Set(x, y, pixel::Monochrome(++k & 1));
    benchmark::DoNotOptimize(d.Grid().Pix.data());
  }
  state.SetItemsProcessed(state.iterations() * 80 * 48);
}
BENCHMARK(BM_ConsoleSet);

}  // namespace
