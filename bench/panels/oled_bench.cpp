// The monochrome OLED family (SSD1306, SSD1309, SSD1315 and SH1106 on a
// 128 x 64 panel, SH1107 on a 128 x 128 one) over a machine that discards
// every byte: DrawImage of the decoded splash picture followed by
// Refresh, with a picture that changes every frame and with the same picture
// again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/alloc_counter.h"
#include "common/discard.h"
#include "display/display.h"
#include "display/oled/paged.h"
#include "display/oled/windowed.h"
#include "image/decode.h"

namespace {

// The splash as decoded (8-bit RGBA) and a copy with every colour inverted,
// so that alternating them changes every pixel of the panel.
struct Pictures {
  std::unique_ptr<image::Image> splash;
  image::RGBA inverted;
};

const Pictures& pictures() {
  static const Pictures p = [] {
    Pictures out;
    std::FILE* f = std::fopen(SONDRIL_SPLASH, "rb");
    if (f == nullptr) std::abort();
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    auto d = image::Decode(bytes);
    if (!d) std::abort();
    auto* rgba = dynamic_cast<image::RGBA*>(d->Picture.get());
    if (rgba == nullptr) std::abort();
    out.inverted = *rgba;
    for (size_t i = 0; i < out.inverted.Pix.size(); i += 4) {
      for (size_t c = 0; c < 3; c++)
        out.inverted.Pix[i + c] = uint8_t(out.inverted.Pix[i + 3] - out.inverted.Pix[i + c]);
    }
    out.splash = std::move(d->Picture);
    return out;
  }();
  return p;
}

config::Display block(const char* type, const char* size) {
  config::Display d;
  d.Name = "oled";
  d.Type = type;
  d.Size = size;
  d.Address = "3c";
  return d;
}

void drawFrames(benchmark::State& state, display::DisplayPtr d, bool changing) {
  const Pictures& p = pictures();
  const image::Image* frames[2] = {p.splash.get(), changing ? &p.inverted : p.splash.get()};
  auto* drawer = dynamic_cast<display::imageDrawer*>(d.get());
  if (drawer == nullptr) std::abort();
  // The first frames size every buffer.
  for (const image::Image* f : frames) {
    if (!drawer->DrawImage(*f) || !d->Refresh()) std::abort();
  }
  const long before = g_allocations.load();
  unsigned k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drawer->DrawImage(*frames[k++ & 1]));
    benchmark::DoNotOptimize(d->Refresh());
  }
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}

void runDriver(benchmark::State& state, const char* type, bool changing, const char* size = "128x64",
               bool spi = false) {
  bench::DiscardBoard board;
  config::Display cfg = block(type, size);
  if (spi) {
    cfg.Bus = "spi0";
    cfg.Port = "0.0";
    cfg.Reset = "GPIO25";
    cfg.DC = "GPIO24";
    cfg.CS = "GPIO8";
  }
  auto d = display::New(cfg);
  if (!d) {
    state.SkipWithError(d.error().Message().c_str());
    return;
  }
  const long long sent = board.BytesWritten();
  // The board's clock only moves by the drivers' waits.
  const auto waited = hardware::CurrentBackend().GetClock().Now();
  drawFrames(state, *d, changing);
  const double frames = double(state.iterations() + 2);
  state.counters["bytes/frame"] = double(board.BytesWritten() - sent) / frames;
  state.counters["waited us/frame"] =
      double(std::chrono::duration_cast<std::chrono::microseconds>(hardware::CurrentBackend().GetClock().Now() - waited)
                 .count()) /
      frames;
}

void BM_SSD1306_DrawImage(benchmark::State& state) { runDriver(state, "ssd1306", true); }
void BM_SSD1306_DrawImageUnchanged(benchmark::State& state) { runDriver(state, "ssd1306", false); }
void BM_SH1106_DrawImage(benchmark::State& state) { runDriver(state, "sh1106", true); }
void BM_SH1106_DrawImageUnchanged(benchmark::State& state) { runDriver(state, "sh1106", false); }
void BM_SH1106_SPI_DrawImage(benchmark::State& state) { runDriver(state, "sh1106", true, "128x64", true); }

// The rows of the family that the controllers above do not already drive.
void BM_SSD1309_DrawImage(benchmark::State& state) { runDriver(state, "ssd1309", true); }
void BM_SSD1315_DrawImage(benchmark::State& state) { runDriver(state, "ssd1315", true); }
void BM_SH1107_DrawImage(benchmark::State& state) { runDriver(state, "sh1107", true, "128x128"); }
void BM_SH1107_DrawImageUnchanged(benchmark::State& state) { runDriver(state, "sh1107", false, "128x128"); }
// The 1.3" glass on its side: the frame turned a quarter on every refresh.
void BM_SH1107_128x64_DrawImage(benchmark::State& state) { runDriver(state, "sh1107", true, "128x64"); }

BENCHMARK(BM_SSD1306_DrawImage);
BENCHMARK(BM_SSD1306_DrawImageUnchanged);
BENCHMARK(BM_SH1106_DrawImage);
BENCHMARK(BM_SH1106_DrawImageUnchanged);
BENCHMARK(BM_SH1106_SPI_DrawImage);

}  // namespace
BENCHMARK(BM_SSD1309_DrawImage);
BENCHMARK(BM_SSD1315_DrawImage);
BENCHMARK(BM_SH1107_DrawImage);
BENCHMARK(BM_SH1107_DrawImageUnchanged);
BENCHMARK(BM_SH1107_128x64_DrawImage);
