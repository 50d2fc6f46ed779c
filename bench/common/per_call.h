// The counters a panel benchmark reports per call of its loop: allocations
// and bytes sent since the counts given.
#pragma once

#include <benchmark/benchmark.h>

#include "common/alloc_counter.h"
#include "common/discard.h"

namespace bench {

inline void PerCall(benchmark::State& state, long allocsBefore, const DiscardBoard& board, long long bytesBefore) {
  const double n = double(state.iterations());
  state.counters["allocs/iter"] = double(g_allocations.load() - allocsBefore) / n;
  state.counters["bytes/iter"] = double(board.BytesWritten() - bytesBefore) / n;
}

}  // namespace bench
