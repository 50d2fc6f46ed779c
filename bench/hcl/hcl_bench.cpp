// Parsing and decoding a large generated configuration in both syntaxes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "config/decode.h"

namespace {

// Native-syntax source with one display, page and clock visual per index, so its length grows
// linearly with the count. Doubled braces are literal braces for fmt.
std::string nativeConfig(int displays) {
  std::string s = "# generated\naudio {\n  type = \"alsa\"\n  path = \"/dev/snd/pcmC0D0p\"\n}\n";
  s += "player {\n  type = \"mpd\"\n  host = \"localhost:6600\"\n}\n";
  for (int i = 0; i < displays; ++i) {
    // {1} is i % 4, {2} is i % 27 and {3} is i % 4 * 90; for i = 5 that gives bus i2c-1, GPIO5 and
    // rotate 90.
    s += fmt::format(
        "display \"panel-{0}\" {{\n"
        "  type      = \"ssd1306\"\n"
        "  size      = \"128x64\"\n"
        "  bus       = \"i2c-{1}\"\n"
        "  addr      = \"3c\" // the usual address\n"
        "  frequency = \"400kHz\"\n"
        "  reset     = \"GPIO{2}\"\n"
        "  rotate    = {3}\n"
        "}}\n"
        "page \"page-{0}\" {{\n"
        "  visual = [\"clock-{0}\", \"vu-{0}\"]\n"
        "  action {{\n"
        "    rotary_cw  = \"next\"\n"
        "    rotary_ccw = \"prev\"\n"
        "  }}\n"
        "}}\n"
        "visual \"clock-{0}\" {{\n"
        "  type   = \"clock\"\n"
        "  config = {{ format = \"15:04\", font = \"large\" }}\n"
        "}}\n",
        i, i % 4, i % 27, i % 4 * 90);
  }
  return s;
}

// The same content in JSON. Three accumulators keep the display, page and visual entries grouped
// under their own keys.
std::string jsonConfig(int displays) {
  std::string d, p, v;
  for (int i = 0; i < displays; ++i) {
    // A separator goes before every entry but the first, so no object ends with a trailing comma.
    if (i) {
      d += ",\n";
      p += ",\n";
      v += ",\n";
    }
    d += fmt::format(
        "    \"panel-{0}\": {{\"type\": \"ssd1306\", \"size\": \"128x64\", \"bus\": \"i2c-{1}\", \"addr\": \"3c\", "
        "\"frequency\": \"400kHz\", \"reset\": \"GPIO{2}\", \"rotate\": {3}}}",
        i, i % 4, i % 27, i % 4 * 90);
    p += fmt::format(
        "    \"page-{0}\": {{\"visual\": [\"clock-{0}\", \"vu-{0}\"], \"action\": {{\"rotary_cw\": \"next\", "
        "\"rotary_ccw\": \"prev\"}}}}",
        i);
    v += fmt::format(
        "    \"clock-{0}\": {{\"type\": \"clock\", \"config\": {{\"format\": \"15:04\", \"font\": \"large\"}}}}", i);
  }
  // Joins the fixed audio and player objects with the three accumulated maps into one top-level
  // object.
  return "{\n  \"audio\": {\"type\": \"alsa\", \"path\": \"/dev/snd/pcmC0D0p\"},\n  \"player\": {\"type\": \"mpd\", "
         "\"host\": "
         "\"localhost:6600\"},\n  \"display\": {\n" +
         d + "\n  },\n  \"page\": {\n" + p + "\n  },\n  \"visual\": {\n" + v + "\n  }\n}\n";
}

// Each iteration decodes the whole source again. On the first decode error the benchmark is marked
// skipped and returns before any counter is set.
void run(benchmark::State& state, const std::string& src, config::Syntax syntax) {
  for (auto _ : state) {
    auto r = config::DecodeHCL(src, "bench.conf", syntax);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    // Reading the display count keeps the decoded result from being optimised away.
    benchmark::DoNotOptimize(r->Display.size());
  }
  // Throughput counts the full source once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  // Reports the source length itself, so a time can be matched to the input size.
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_DecodeNative(benchmark::State& state) {
  run(state, nativeConfig(static_cast<int>(state.range(0))), config::Syntax::Native);
}
void BM_DecodeJSON(benchmark::State& state) {
  run(state, jsonConfig(static_cast<int>(state.range(0))), config::Syntax::JSON);
}

// Runs with 100 and 20000 displays each; the larger input is measured in milliseconds.
BENCHMARK(BM_DecodeNative)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSON)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
