// Decoding the splash picture and compositing it into panel-sized frames.
//
// The counter allocs/iter counts every operator new during the measured loop:
// the composites allocate nothing at all, so nothing per pixel either. The
// "generic" runs take the plain Set/At path (two virtual calls and a colour
// conversion through function pointers per pixel) for comparison with the
// typed fast path, which makes no call per pixel.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "image/decode.h"
#include "image/draw.h"
#include "image/generate.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::vector<uint8_t>& splashBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(SONDRIL_SPLASH, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

const image::Image& splash() {
  static const std::unique_ptr<image::Image> img = [] {
    auto d = image::Decode(splashBytes());
    if (!d) std::abort();
    return std::move(d->Picture);
  }();
  return *img;
}

void countAllocations(benchmark::State& state, long before) {
  state.counters["allocs/iter"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}

void BM_DecodeSplash(benchmark::State& state) {
  const auto& bytes = splashBytes();
  long before = allocations.load();
  for (auto _ : state) {
    auto d = image::Decode(bytes);
    benchmark::DoNotOptimize(d);
  }
  countAllocations(state, before);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeSplash);

// As the run loop decodes the splash: from the file, keeping what displays of
// up to 480 x 480 pixels show (the whole 240 x 320 picture).
void BM_DecodeSplashFile(benchmark::State& state) {
  const int fd = ::open(SONDRIL_SPLASH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  image::Limits limits;
  limits.Keep = image::Rect(0, 0, 480, 480);
  long before = allocations.load();
  for (auto _ : state) {
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    auto d = image::Decode(fd, limits);
    if (!d) std::abort();
    benchmark::DoNotOptimize(d);
  }
  countAllocations(state, before);
  ::close(fd);
}
BENCHMARK(BM_DecodeSplashFile);

// A hostile splash: 8192 x 8192 pixels of 16-bit RGBA (512 MiB decoded whole,
// 522 KB in the file), of which a 240 x 320 panel shows the top-left corner.
void BM_DecodeHugePictureForAPanel(benchmark::State& state) {
  static const std::vector<uint8_t> bytes =
      generate::PNG(8192, 8192, PNG_COLOR_TYPE_RGBA, 16, false, generate::Constant(65536, 0x80));
  image::Limits limits;
  limits.Keep = image::Rect(0, 0, 240, 320);
  for (auto _ : state) {
    auto d = image::Decode(bytes, limits);
    if (!d) std::abort();
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DecodeHugePictureForAPanel)->Unit(benchmark::kMillisecond);

template <class Dst, bool Generic>
void BM_Composite(benchmark::State& state) {
  const image::Image& src = splash();
  Dst dst(image::Rect(0, 0, int(state.range(0)), int(state.range(1))));
  long before = allocations.load();
  for (auto _ : state) {
    if constexpr (Generic) {
      image::detail::DrawGeneric(dst, dst.Bounds(), src, {0, 0});
    } else {
      image::Draw(dst, dst.Bounds(), src, {0, 0});
    }
    benchmark::DoNotOptimize(dst.Pix.data());
  }
  countAllocations(state, before);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}
BENCHMARK(BM_Composite<image::RGBA, false>)->Name("Composite/RGBA")->Args({128, 64})->Args({240, 320});
BENCHMARK(BM_Composite<image::Gray, false>)->Name("Composite/Gray")->Args({128, 64})->Args({240, 320});
BENCHMARK(BM_Composite<image::RGBA, true>)->Name("Composite/RGBA/generic")->Args({128, 64})->Args({240, 320});
BENCHMARK(BM_Composite<image::Gray, true>)->Name("Composite/Gray/generic")->Args({128, 64})->Args({240, 320});

// What a panel driver does: read the picture through the typed visitor and
// pack it into its own frame (here 1 bit per pixel, lit when r + g + b > 384).
void BM_VisitIntoMonochromeFrame(benchmark::State& state) {
  const image::Image& src = splash();
  const int w = 128, h = 64;
  std::vector<uint8_t> frame(size_t(w * h / 8));
  long before = allocations.load();
  for (auto _ : state) {
    image::ForEachRGBA64(src, image::Rect(0, 0, w, h), [&](int x, int y, image::RGBA64Value c) {
      bool on = (c.R >> 8) + (c.G >> 8) + (c.B >> 8) > 384;
      uint8_t& b = frame[size_t(y / 8 * w + x)];
      b = uint8_t(on ? b | (1u << (y % 8)) : b & ~(1u << (y % 8)));
    });
    benchmark::DoNotOptimize(frame.data());
  }
  countAllocations(state, before);
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_VisitIntoMonochromeFrame);

}  // namespace
