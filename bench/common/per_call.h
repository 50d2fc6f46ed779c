// What the panel benchmarks share: the counters they report per call of
// their loop, and the loop that draws the decoded splash again and again.
#pragma once

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "common/alloc_counter.h"
#include "common/discard.h"
#include "display/display.h"
#include "image/decode.h"

namespace bench {

// Allocations and bytes sent per call since the counts given.
inline void PerCall(benchmark::State& state, long allocsBefore, const DiscardBoard& board, long long bytesBefore) {
  const double n = double(state.iterations());
  state.counters["allocs/iter"] = double(g_allocations.load() - allocsBefore) / n;
  state.counters["bytes/iter"] = double(board.BytesWritten() - bytesBefore) / n;
}

// DrawImage of the decoded splash (SONDRIL_SPLASH) on a configured panel,
// the first call outside the loop (it makes the panel's frame); reports the
// counters and the pixels drawn.
template <class Panel>
void DrawSplashLoop(benchmark::State& state, const DiscardBoard& board, Panel* dev) {
  auto data = base::ReadFile(SONDRIL_SPLASH);
  if (!dev || !data) return state.SkipWithError("no panel or no splash");
  auto pic = image::Decode(std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
  if (!pic) return state.SkipWithError(pic.error().Message().c_str());
  (void)dev->DrawImage(*pic->Picture);
  const long long bytes = board.BytesWritten();
  const long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dev->DrawImage(*pic->Picture));
  }
  PerCall(state, before, board, bytes);
  const image::Point s = dev->Size();
  state.SetItemsProcessed(state.iterations() * s.X * s.Y);
}

}  // namespace bench
