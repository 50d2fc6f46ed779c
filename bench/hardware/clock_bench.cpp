// How closely the real clock's waits match what was asked: the counter
// "late_ns" is the mean time past the requested duration.
#include <benchmark/benchmark.h>

#include "hardware/linux/backend.h"

namespace {

void BM_Sleep(benchmark::State& state) {
  hardware::Clock& clock = hardware::linux::RealClock();
  const std::chrono::nanoseconds want(state.range(0));
  double late = 0;
  for (auto _ : state) {
    auto start = clock.Now();
    clock.Sleep(want);
    late += static_cast<double>((clock.Now() - start - want).count());
  }
  state.counters["late_ns"] = benchmark::Counter(late, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Sleep)->Arg(100)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->UseRealTime();

}  // namespace
