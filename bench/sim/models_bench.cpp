// The controller models taking whole frames, and rendering their glass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "sim/models.h"

namespace {

// A 240 x 320 frame of 16-bit pixels after its window and RAMWR.
void ST7789Frame(benchmark::State& state) {
  auto m = sim::NewST7789(240, 320);
  const std::vector<uint8_t> frame(240 * 320 * 2, 0x5A);
  const std::vector<uint8_t> caset{0, 0, 0, 239}, raset{0, 0, 0x01, 0x3F}, colmod{0x55};
  m->Write(std::vector<uint8_t>{0x11}, false);
  m->Advance(std::chrono::milliseconds(5));  // the controller takes no command sooner after sleep-out
  m->Write(std::vector<uint8_t>{0x3A}, false);
  m->Write(colmod, true);
  for (auto _ : state) {
    m->Write(std::vector<uint8_t>{0x2A}, false);
    m->Write(caset, true);
    m->Write(std::vector<uint8_t>{0x2B}, false);
    m->Write(raset, true);
    m->Write(std::vector<uint8_t>{0x2C}, false);
    m->Write(frame, true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(ST7789Frame);

void ST7789Glass(benchmark::State& state) {
  auto m = sim::NewST7789(240, 320);
  m->Write(std::vector<uint8_t>{0x11}, false);
  m->Advance(std::chrono::milliseconds(5));
  m->Write(std::vector<uint8_t>{0x21, 0x29}, false);
  for (auto _ : state) benchmark::DoNotOptimize(m->Glass());
}
BENCHMARK(ST7789Glass);

// A 128 x 64 frame in horizontal addressing over I2C, as one transaction.
void SSD1306Frame(benchmark::State& state) {
  auto m = sim::NewSSD1306(128, 64);
  m->I2CWrite(std::vector<uint8_t>{0x00, 0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07});
  std::vector<uint8_t> frame(1 + 1024, 0xA5);
  frame[0] = 0x40;
  for (auto _ : state) m->I2CWrite(frame);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(SSD1306Frame);

void SSD1306Glass(benchmark::State& state) {
  auto m = sim::NewSSD1306(128, 64);
  m->Write(std::vector<uint8_t>{0x8D, 0x14, 0xAF}, false);
  for (auto _ : state) benchmark::DoNotOptimize(m->Glass());
}
BENCHMARK(SSD1306Glass);

}  // namespace
