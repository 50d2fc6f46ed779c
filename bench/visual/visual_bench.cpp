// The visuals on the page of the example configuration: a 128 x 64 SSD1306
// split into a line of text (128 x 16), a clock (128 x 40) and a progress bar
// (128 x 6), over a machine that discards every byte, so what is measured is
// the rendering and the driver's own work without the bus.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/discard.h"
#include "common/make_visual.h"
#include "display/display.h"
#include "visual/visual.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

config::Display block(const char* name, const char* type, const char* addr, const char* port) {
  config::Display d;
  d.Name = name;
  d.Type = type;
  d.Address = addr;
  d.Port = port;
  if (std::string(type) == "ssd1306") d.Size = "128x64";
  return d;
}

using bench::MakeVisual;

struct Page {
  bench::DiscardBoard board;
  display::DisplayPtr oled;
  std::vector<visual::VisualPtr> visuals;

  Page() {
    board.AddI2CBus(1);  // the panel at 0x3c on I2C1
    auto d = display::New(block("oled", "ssd1306", "3c", ""));
    if (!d) std::abort();
    oled = *d;
    for (auto [name, port] : {std::pair{"top", "0,0,128,16"}, {"mid", "0,16,128,56"}, {"bar", "0,58,128,64"}}) {
      if (!display::New(block(name, "split", "oled", port))) std::abort();
    }
    visuals.push_back(MakeVisual("text", {{"display", "top"}, {"text", "{artist} – {title}"}}));
    visuals.push_back(
        MakeVisual("clock", {{"display", "mid"}, {"format", "%H:%M"}, {"size", "32"}, {"align", "center"}}));
    visuals.push_back(MakeVisual("progress", {{"display", "bar"}}));
  }
};

// Two states whose every field differs, so each frame draws everything anew.
struct States {
  player::State s[2];
  States() {
    for (int i = 0; i < 2; ++i) {
      s[i].connected = true;
      s[i].state = player::PlayState::Play;
      s[i].song.artist = i == 0 ? "Nina Simone" : "Miles Davis";
      s[i].song.title = i == 0 ? "Feeling Good" : "So What";
      s[i].elapsed = milliseconds(i == 0 ? 30'000 : 150'000);
      s[i].duration = milliseconds(180'000);
    }
  }
};

const auto kNow = visual::Clock::time_point(seconds(1'000'000));
const auto kWall = std::chrono::system_clock::time_point(seconds(1'700'000'000));

// The line of text alone, drawn anew each frame with a warm glyph cache.
void BM_TextLine(benchmark::State& state) {
  Page page;
  States st;
  visual::Visual& text = *page.visuals[0];
  text.Show();
  for (int i = 0; i < 2; ++i) (void)text.Render({st.s[i], kNow, kWall});
  const long before = g_allocations.load();
  unsigned k = 0;
  for (auto _ : state) {
    const visual::Context ctx{st.s[k++ & 1], kNow, kWall};
    benchmark::DoNotOptimize(text.Render(ctx));
  }
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}

// A marquee step: the long line moved by one pixel.
void BM_TextLineMarquee(benchmark::State& state) {
  Page page;
  player::State s;
  s.state = player::PlayState::Play;
  s.song.artist = "The Art of Noise";
  s.song.title = "Moments in Love (the long version, remastered)";
  visual::Visual& text = *page.visuals[0];
  text.Show();
  auto now = kNow;
  (void)text.Render({s, now, kWall});
  now += seconds(2);
  const long before = g_allocations.load();
  for (auto _ : state) {
    now += milliseconds(40);
    benchmark::DoNotOptimize(text.Render({s, now, kWall}));
  }
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}

// The whole page drawn anew (every visual shown again) and the panel refreshed.
void BM_ExamplePageFull(benchmark::State& state) {
  Page page;
  States st;
  auto frame = [&](unsigned k) {
    const visual::Context ctx{st.s[k & 1], kNow, kWall + std::chrono::minutes(k & 1)};
    for (auto& v : page.visuals) {
      v->Show();
      benchmark::DoNotOptimize(v->Render(ctx));
    }
    benchmark::DoNotOptimize(page.oled->Refresh());
  };
  frame(0);
  frame(1);
  const long long sent = page.board.BytesWritten();
  const long before = g_allocations.load();
  unsigned k = 0;
  for (auto _ : state) frame(k++);
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
  state.counters["bytes/frame"] = double(page.board.BytesWritten() - sent) / double(state.iterations());
}

// A playing second: the clock and the bar move, the text stays.
void BM_ExamplePageTick(benchmark::State& state) {
  Page page;
  States st;
  player::State s = st.s[0];
  auto wall = kWall;
  for (auto& v : page.visuals) v->Show();
  auto tick = [&] {
    s.elapsed += seconds(2);
    if (s.elapsed > *s.duration) s.elapsed = milliseconds(0);
    wall += std::chrono::minutes(1);
    const visual::Context ctx{s, kNow, wall};
    for (auto& v : page.visuals) benchmark::DoNotOptimize(v->Render(ctx));
    benchmark::DoNotOptimize(page.oled->Refresh());
  };
  // Every digit once, so the glyph cache is warm.
  for (int i = 0; i < 100; ++i) tick();
  const long before = g_allocations.load();
  for (auto _ : state) tick();
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}

// A seconds clock, 48 pixels high and anti-aliased, on a 240 x 80 window of
// a colour panel: each second only the band of rows that changed is sent.
void BM_ColourClockSecond(benchmark::State& state) {
  bench::DiscardBoard board;
  // SPI0, D/C on GPIO24, reset on GPIO25, chip select on GPIO8, the
  // backlight on GPIO18.
  board.AddSPIPort(0, 0).AddPins({"GPIO24", "GPIO25", "GPIO8", "GPIO18"});
  config::Display tft = block("tft", "st7789", "", "");
  tft.DC = "GPIO24";
  tft.Reset = "GPIO25";
  tft.CS = "GPIO8";
  tft.BL = "GPIO18";
  if (!display::New(tft) || !display::New(block("tft-top", "split", "tft", "0,0,240,80"))) {
    return state.SkipWithError("no panel");
  }
  auto clock = MakeVisual("clock", {{"display", "tft-top"},
                                    {"format", "%H:%M:%S"},
                                    {"size", "48"},
                                    {"align", "center"},
                                    {"color", "#ffd080"},
                                    {"background", "#101830"}});
  player::State s;
  auto wall = kWall;
  clock->Show();
  for (int i = 0; i < 100; ++i) {
    wall += seconds(1);
    (void)clock->Render({s, kNow, wall});
  }
  const long long sent = board.BytesWritten();
  const long before = g_allocations.load();
  for (auto _ : state) {
    wall += seconds(1);
    benchmark::DoNotOptimize(clock->Render({s, kNow, wall}));
  }
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
  state.counters["bytes/frame"] = double(board.BytesWritten() - sent) / double(state.iterations());
}

// A title change in one script: the line shaped, fitted and drawn anew each
// frame, two titles taking turns (with a warm glyph cache). Arabic joins
// and reads right to left; Devanagari forms conjuncts from a fallback font.
void titleChange(benchmark::State& state, const char* a, const char* b) {
  Page page;
  States st;
  st.s[0].song.artist = a;
  st.s[1].song.artist = b;
  visual::Visual& text = *page.visuals[0];
  text.Show();
  for (int i = 0; i < 2; ++i) (void)text.Render({st.s[i], kNow, kWall});
  const long before = g_allocations.load();
  unsigned k = 0;
  for (auto _ : state) {
    const visual::Context ctx{st.s[k++ & 1], kNow, kWall};
    benchmark::DoNotOptimize(text.Render(ctx));
  }
  state.counters["allocs/frame"] = double(g_allocations.load() - before) / double(state.iterations());
}
void BM_TitleChangeLatin(benchmark::State& state) { titleChange(state, "Nina Simone", "Miles Davis"); }
void BM_TitleChangeArabic(benchmark::State& state) { titleChange(state, "أم كلثوم", "فيروز"); }
void BM_TitleChangeDevanagari(benchmark::State& state) { titleChange(state, "लता मंगेशकर", "किशोर कुमार"); }

// Memory of this process: resident and mapped, in bytes.
std::pair<long, long> memory() {
  long size = 0, rss = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &rss) != 2) size = rss = 0;
    std::fclose(f);
  }
  return {rss * sysconf(_SC_PAGESIZE), size * sysconf(_SC_PAGESIZE)};
}

// Setting up many text visuals of one font and size, each on its own 32 x 8
// window: the time, resident memory and address space each costs.
void BM_TextVisualSetUp(benchmark::State& state) {
  Page page;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) {
    const std::string name = "w" + std::to_string(i);
    if (!display::New(block(name.c_str(), "split", "oled", "0,0,32,8"))) return state.SkipWithError("no window");
  }
  std::vector<visual::VisualPtr> made;
  made.reserve(size_t(n));
  double rss = 0, mapped = 0;
  for (auto _ : state) {
    made.clear();
    const auto [rss0, map0] = memory();
    for (int i = 0; i < n; ++i) {
      made.push_back(MakeVisual("text", {{"display", "w" + std::to_string(i)}, {"text", "{title}"}}));
    }
    const auto [rss1, map1] = memory();
    rss = double(rss1 - rss0) / n;
    mapped = double(map1 - map0) / n;
  }
  state.counters["visuals"] = n;
  state.counters["resident/visual"] = rss;
  state.counters["mapped/visual"] = mapped;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_TextLine);
BENCHMARK(BM_TitleChangeLatin);
BENCHMARK(BM_TitleChangeArabic);
BENCHMARK(BM_TitleChangeDevanagari);
BENCHMARK(BM_TextVisualSetUp)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLineMarquee);
BENCHMARK(BM_ExamplePageFull);
BENCHMARK(BM_ExamplePageTick);
BENCHMARK(BM_ColourClockSecond);

}  // namespace
