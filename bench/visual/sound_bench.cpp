// One frame of the spectrum and of the level meter on a 128 x 64 SSD1306 over
// a machine that discards every byte: the FFT of the block, the bands or the
// RMS, the ballistics, the drawing and the panel's refresh, without the bus.
// A frame of sound arrives before each, so the analysis runs every time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "common/alloc_counter.h"
#include "common/discard.h"
#include "common/make_visual.h"
#include "display/display.h"
#include "visual/visual.h"

namespace {

using std::chrono::milliseconds;

struct Panel {
  bench::DiscardBoard board;
  display::DisplayPtr oled;
  Panel() {
    board.AddI2CBus(1);  // the panel at 0x3c on I2C1
    config::Display d;
    d.Name = "oled";
    d.Type = "ssd1306";
    d.Size = "128x64";
    d.Address = "3c";
    auto made = display::New(d);
    if (!made) std::abort();
    oled = *made;
  }
};

using bench::MakeVisual;

// Music-like sound: three tones and a little noise, 16-bit stereo.
std::vector<std::byte> music(size_t frames) {
  std::vector<std::byte> out(frames * 4);
  unsigned seed = 1;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44100;
    seed = seed * 1103515245 + 12345;
    const double v = 0.3 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 1000 * t) +
                     0.1 * std::sin(2 * M_PI * 6000 * t) + 0.05 * (double(seed >> 16 & 0x7fff) / 16384 - 1);
    const auto s = int16_t(std::lround(v * 32767));
    std::memcpy(&out[i * 4], &s, 2);
    std::memcpy(&out[i * 4 + 2], &s, 2);
  }
  return out;
}

void frames(benchmark::State& state, const char* type, std::map<std::string, std::string> settings) {
  Panel panel;
  auto v = MakeVisual(type, std::move(settings));
  audio::Analyser sound;
  const auto block = music(8192);
  const std::span<const std::byte> all(block);
  visual::Clock::time_point now(std::chrono::seconds(1000));
  player::State player;
  sound.Push(all, now);
  v->Show();
  size_t at = 0;
  auto frame = [&] {
    // One more frame of sound, so each frame analyses anew.
    sound.Push(all.subspan(at * 4, 4), now);
    at = (at + 1) % 8192;
    now += milliseconds(34);  // past the 33.3 ms a frame waits at 30 a second
    visual::Context ctx{player, now, {}};
    ctx.audio = &sound;
    benchmark::DoNotOptimize(v->Render(ctx));
    benchmark::DoNotOptimize(panel.oled->Refresh());
  };
  for (int i = 0; i < 10; ++i) frame();
  const long before = g_allocations.load();
  for (auto _ : state) frame();
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}

void BM_SpectrumFrame(benchmark::State& state) { frames(state, "spectrum", {{"display", "oled"}, {"peaks", "true"}}); }
void BM_MeterFrame(benchmark::State& state) { frames(state, "vu", {{"display", "oled"}}); }
void BM_NeedleFrame(benchmark::State& state) { frames(state, "vu", {{"display", "oled"}, {"style", "needle"}}); }

BENCHMARK(BM_SpectrumFrame);
BENCHMARK(BM_MeterFrame);
BENCHMARK(BM_NeedleFrame);

}  // namespace
