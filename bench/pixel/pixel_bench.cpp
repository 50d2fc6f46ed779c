// Conversion of a picture into each pixel format, and the per-pixel and fill
// operations of the packed image on the frame sizes the drivers use.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/alloc_counter.h"
#include "pixel/image.h"

namespace {

// Non-premultiplied 8-bit RGBA as decoded pictures hold it, reported
// premultiplied.
image::RGBA64Value decodeNRGBA(uint64_t b) noexcept {
  // Widens the 8-bit alpha to 16 bits by multiplying by 0x101, so 0xFF becomes 0xFFFF and 0x80
  // becomes 0x8080.
  const uint32_t a = uint32_t(b & 0xFF) * 0x101;
  // Each channel is widened the same way and then scaled by a / 0xFFFF to premultiply it. For c =
  // 0xFF and a = 0x8080 this gives 0xFFFF * 0x8080 / 0xFFFF = 0x8080. The largest product, 0xFFFF
  // * 0xFFFF, still fits in 32 bits.
  auto ch = [a](uint64_t c) { return uint32_t(c & 0xFF) * 0x101 * a / 0xFFFF; };
  // Red sits in the top byte, then green, then blue, with alpha in the lowest byte.
  return {ch(b >> 24), ch(b >> 16), ch(b >> 8), a};
}
constexpr image::ColorKind nrgbaKind{"bench.NRGBA", &decodeNRGBA};

// A 240 x 320 picture with gradients and some transparency.
std::vector<image::Color> picture(int w, int h) {
  std::vector<image::Color> p;
  // Reserving w * h up front means the emplace_back calls never reallocate.
  p.reserve(size_t(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Red rises across the width (x = 120 of 240 gives 127), green rises down the height, and
      // blue wraps every 256 along the diagonal.
      const uint64_t r = uint64_t(x * 255 / w), g = uint64_t(y * 255 / h), b = uint64_t((x + y) & 0xFF);
      // 16-pixel tiles whose column and row tile indices sum to a multiple of 4 are half
      // transparent; all other tiles are opaque.
      const uint64_t a = (x / 16 + y / 16) % 4 == 0 ? 0x80 : 0xFF;
      p.emplace_back(&nrgbaKind, r << 24 | g << 16 | b << 8 | a);
    }
  }
  return p;
}

template <class T>
void BM_ConvertPicture(benchmark::State& state) {
  constexpr int w = 240, h = 320;
  // The source and the target are built before the allocation baseline is taken, so only Set calls
  // inside the loop are counted.
  const auto src = picture(w, h);
  auto img = pixel::NewImage<T>(w, h);
  const long before = g_allocations.load();
  for (auto _ : state) {
    // i walks src in row-major order, matching the y-then-x loops that built it.
    size_t i = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.Set(x, y, src[i++]);
    benchmark::DoNotOptimize(img.RawBuffer().data());
  }
  state.counters["allocs/iter"] = double(g_allocations.load() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ConvertPicture<pixel::Monochrome>);
BENCHMARK(BM_ConvertPicture<pixel::RGB444BE>);
BENCHMARK(BM_ConvertPicture<pixel::RGB555>);
BENCHMARK(BM_ConvertPicture<pixel::RGB565BE>);
BENCHMARK(BM_ConvertPicture<pixel::RGB888>);

template <class T>
void BM_SetPixel(benchmark::State& state) {
  // Width and height come from the Args registered below.
  const int w = int(state.range(0)), h = int(state.range(1));
  auto img = pixel::NewImage<T>(w, h);
  const long before = g_allocations.load();
  uint32_t k = 0;
  for (auto _ : state) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.SetPixel(x, y, T::FromBits(++k));
    benchmark::DoNotOptimize(img.RawBuffer().data());
  }
  state.counters["allocs/iter"] = double(g_allocations.load() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * w * h);
}

template <class T>
void BM_GetPixel(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto img = pixel::NewImage<T>(w, h);
  // The fill happens before the loop, so only reads are timed.
  img.FillSolidColor(T::FromBits(0x5A5A));
  const long before = g_allocations.load();
  for (auto _ : state) {
    // Summing the bits keeps the reads from being optimised away.
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) sum += img.GetPixel(x, y).Bits();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs/iter"] = double(g_allocations.load() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Set of a colour already in the image's format: the conversion hands it back.
template <class T>
void BM_SetColor(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto img = pixel::NewImage<T>(w, h);
  // The colour is made once, already in T's kind, outside the timed loop.
  const image::Color c = T::FromBits(0x1234);
  for (auto _ : state) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.Set(x, y, c);
    benchmark::DoNotOptimize(img.RawBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

template <class T>
void BM_FillSolidColor(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto img = pixel::NewImage<T>(w, h);
  uint32_t k = 0;
  for (auto _ : state) {
    // k | 1 keeps the value odd, so it is never zero, and it changes on every call.
    img.FillSolidColor(T::FromBits(++k | 1));
    benchmark::DoNotOptimize(img.RawBuffer().data());
  }
  // Throughput is the packed buffer's size in bytes, so formats of different depth compare by the
  // bytes they fill.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.RawBuffer().size()));
}

// Monochrome runs use the 128 x 64 frame and the colour formats use 240 x 320.
BENCHMARK(BM_SetPixel<pixel::Monochrome>)->Args({128, 64});
BENCHMARK(BM_GetPixel<pixel::Monochrome>)->Args({128, 64});
BENCHMARK(BM_SetColor<pixel::Monochrome>)->Args({128, 64});
BENCHMARK(BM_FillSolidColor<pixel::Monochrome>)->Args({128, 64});
BENCHMARK(BM_SetPixel<pixel::RGB565BE>)->Args({240, 320});
BENCHMARK(BM_GetPixel<pixel::RGB565BE>)->Args({240, 320});
BENCHMARK(BM_SetColor<pixel::RGB565BE>)->Args({240, 320});
BENCHMARK(BM_FillSolidColor<pixel::RGB565BE>)->Args({240, 320});
BENCHMARK(BM_FillSolidColor<pixel::RGB444BE>)->Args({240, 320});

}  // namespace
