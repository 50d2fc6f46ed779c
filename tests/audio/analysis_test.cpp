#include "audio/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "audio/audio.h"

namespace audio {
namespace {

using std::chrono::milliseconds;

// Interleaved 16-bit frames of a sine of `hz` at `dbfs` (amplitude
// 10^(dbfs/20) of full scale) on every channel, continuing from frame `from`.
std::vector<std::byte> sine(const Format& f, double hz, double dbfs, size_t frames, size_t from = 0) {
  std::vector<std::byte> out(frames * f.BytesPerFrame());
  const double amp = dbfs <= -200 ? 0 : std::pow(10.0, dbfs / 20) * 32767;
  for (size_t i = 0; i < frames; ++i) {
    const auto v = int16_t(std::lround(amp * std::sin(2 * std::numbers::pi * hz * double(i + from) / f.rate)));
    for (unsigned c = 0; c < f.channels; ++c) std::memcpy(&out[(i * f.channels + c) * 2], &v, 2);
  }
  return out;
}

TEST(AudioTest, BandOf) {
  struct Case {
    double f, low, high;
    int bars, want;
  };
  // 50..15000 Hz in 32 bands: band i starts at 50 * 300^(i/32).
  const Case cases[] = {
      {50, 50, 15000, 32, 0},    {49.9, 50, 15000, 32, -1}, {15000, 50, 15000, 32, -1}, {14999, 50, 15000, 32, 31},
      {1000, 50, 15000, 32, 16}, {866, 50, 15000, 32, 15},  {867, 50, 15000, 32, 16},   {1036, 50, 15000, 32, 17},
      {100, 100, 1000, 10, 0},   {199.5, 100, 1000, 10, 2}, {199.6, 100, 1000, 10, 3},  {999, 100, 1000, 10, 9},
      {440, 20, 20000, 1, 0},    {1000, 100, 10000, 2, 1},  {999, 100, 10000, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BandOf(c.f, c.low, c.high, c.bars), c.want) << c.f << " Hz of " << c.bars;
}

// 1 kHz and the middles of a few bands several bins wide (below about
// 250 Hz, with 32 bands of 50..15000 Hz, bands are narrower than the
// window's main lobe; a tone on a band's edge lights both bands).
TEST(AudioTest, ToneLightsItsBand) {
  const Format f;
  auto middle = [](int band) { return 50 * std::pow(300.0, (band + 0.5) / 32); };
  for (double hz : {1000.0, middle(12), middle(20), middle(26), middle(31)}) {
    Analyser a(f);
    Spectrum s(32, 50, 15000, milliseconds(500));
    const auto t = Clock::time_point(milliseconds(1000));
    a.Push(sine(f, hz, -3, Spectrum::kBlock), t);
    s.Update(a, t);
    const int band = BandOf(hz, 50, 15000, 32);
    const auto db = s.Decibels();
    EXPECT_NEAR(db[size_t(band)], -3, 1.5) << hz;
    EXPECT_GT(s.Levels()[size_t(band)], 0.9f) << hz;
    for (int b = 0; b < 32; ++b) {
      if (b == band) continue;
      // Every other bar is visibly lower; those past the neighbours far lower.
      const float below = std::abs(b - band) == 1 ? 6.0f : 30.0f;
      EXPECT_LT(db[size_t(b)], db[size_t(band)] - below) << hz << " Hz, band " << b << " of " << band;
    }
  }
}

TEST(AudioTest, SilenceSinksAfterTheFalloff) {
  const Format f;
  Analyser a(f);
  Spectrum s(32, 50, 15000, milliseconds(500));
  auto t = Clock::time_point(milliseconds(1000));
  a.Push(sine(f, 1000, 0, Spectrum::kBlock), t);
  s.Update(a, t);
  const size_t band = size_t(BandOf(1000, 50, 15000, 32));
  ASSERT_GT(s.Levels()[band], 0.95f);
  // Silence at 30 frames a second: once the block holds only silence (after
  // 93 ms) the bar sinks steadily, and it is down within the falloff after.
  float before = s.Levels()[band];
  for (int i = 1; i <= 18; ++i) {
    t += milliseconds(1000) / 30;
    a.Push(sine(f, 1000, -1000, 1470), t);
    s.Update(a, t);
    const float now = s.Levels()[band];
    if (i >= 4) {
      EXPECT_LT(now, before) << i;
    }
    if (i <= 12) {
      EXPECT_GT(now, 0.1f) << i;
    }
    if (now == 0) break;
    before = now;
  }
  for (float l : s.Levels()) EXPECT_EQ(l, 0.0f);
  // The peak held at the top, then sinks as fast.
  EXPECT_GT(s.Peaks()[band], 0.95f);
  t += milliseconds(1000);
  s.Update(a, t);
  EXPECT_EQ(s.Peaks()[band], 0.0f);
}

TEST(AudioTest, MeterReadsTheLevel) {
  for (unsigned channels : {1u, 2u}) {
    const Format f{44100, Format::Sample::S16, channels};
    for (int shown : {1, 2}) {
      Analyser a(f);
      Meter m(shown);
      auto t = Clock::time_point(milliseconds(1000));
      size_t at = 0;
      for (int i = 0; i < 60; ++i) {  // 2 s at 30 frames a second
        a.Push(sine(f, 1000, -6, 1470, at), t);
        at += 1470;
        m.Update(a, t);
        t += milliseconds(1000) / 30;
      }
      for (int c = 0; c < shown; ++c) {
        EXPECT_NEAR(m.Level(c), -6, 1.0) << channels << " channels, " << shown << " shown";
        EXPECT_NEAR(m.Peak(c), -6, 1.0);
      }
    }
  }
}

// A step from silence to a full-scale tone and back, in virtual time.
TEST(AudioTest, MeterBallistics) {
  const Format f;
  Analyser a(f);
  Meter m(2);
  auto t = Clock::time_point(milliseconds(1000));
  const milliseconds frame(10);
  const size_t n = 441;
  size_t at = 0;
  auto step = [&](double dbfs) {
    a.Push(sine(f, 1000, dbfs, n, at), t);
    at += n;
    m.Update(a, t);
    t += frame;
  };
  step(-1000);
  EXPECT_EQ(m.Level(0), Meter::kFloorDb);
  // Rises: halfway within 100 ms, within 1 dB by 300 ms.
  for (int i = 0; i < 10; ++i) step(0);
  EXPECT_GT(m.Level(0), Meter::kFloorDb / 2);
  EXPECT_LT(m.Level(0), -1.0f);
  for (int i = 0; i < 20; ++i) step(0);
  EXPECT_GT(m.Level(0), -1.0f);
  EXPECT_GT(m.Level(1), -1.0f);
  // Falls back the full range over 1.5 s, the peak held meanwhile.
  for (int i = 0; i < 100; ++i) step(-1000);
  EXPECT_NEAR(m.Level(0), Meter::kFloorDb * 0.66f, 3.0f);
  EXPECT_GT(m.Peak(0), -1.0f);
  for (int i = 0; i < 60; ++i) step(-1000);
  EXPECT_EQ(m.Level(0), Meter::kFloorDb);
  EXPECT_LT(m.Peak(0), -1.0f);
}

TEST(AudioTest, AnalyserKeepsTheLatestFrames) {
  // 24-bit samples in 32-bit words, three channels, more than the history.
  const Format f{48000, Format::Sample::S24, 3};
  Analyser a(f);
  const size_t total = a.History() + 10;
  std::vector<std::byte> bytes(total * f.BytesPerFrame());
  for (size_t i = 0; i < total; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int32_t v = int32_t(i) * (c == 1 ? -1 : 1);  // sign-extended in the high byte
      std::memcpy(&bytes[(i * 3 + size_t(c)) * 4], &v, 4);
    }
  }
  const auto t = Clock::time_point(milliseconds(1000));
  a.Push(bytes, t);
  EXPECT_EQ(a.Frames(), total);
  std::vector<float> last(4), mono(2);
  a.Latest(1, last);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(last[i], -float(total - 4 + i) / 8388608.0f);
  a.LatestMono(mono);
  EXPECT_FLOAT_EQ(mono[1], float(total - 1) / 8388608.0f / 3.0f);
  EXPECT_TRUE(a.Delivering(t + milliseconds(100)));
  EXPECT_FALSE(a.Delivering(t + Analyser::kStale));
}

TEST(AudioTest, ThreeByteSamplesKeepTheirSign) {
  // S24_3: little-endian 24 bits in three bytes, as the sound tap passes them on.
  const Format f{96000, Format::Sample::S24_3, 2};
  Analyser a(f);
  EXPECT_EQ(f.BytesPerFrame(), 6u);
  const uint8_t bytes[] = {0x00, 0x00, 0x40, 0xff, 0xff, 0xff,   // +0.5, -1 / 2^23
                           0x00, 0x00, 0x80, 0xff, 0xff, 0x7f};  // -1, the largest
  a.Push(std::as_bytes(std::span(bytes)), Clock::time_point(milliseconds(1000)));
  std::vector<float> left(2), right(2);
  a.Latest(0, left);
  a.Latest(1, right);
  EXPECT_FLOAT_EQ(left[0], 0.5f);
  EXPECT_FLOAT_EQ(left[1], -1.0f);
  EXPECT_FLOAT_EQ(right[0], -1.0f / 8388608.0f);
  EXPECT_FLOAT_EQ(right[1], 8388607.0f / 8388608.0f);
}

TEST(AudioTest, SettingsErrors) {
  struct Case {
    config::Audio cfg;
    std::string want;
  };
  const Case cases[] = {
      {{"pulse", std::nullopt, "/tmp/x"}, "audio type \"pulse\" is not available"},
      {{"fifo", std::nullopt, std::nullopt}, "missing path"},
      {{"fifo", std::nullopt, "mpd.fifo"}, "invalid path \"mpd.fifo\": want the absolute file name of the FIFO"},
      {{"alsa", std::nullopt, ""}, "invalid path \"\": want an ALSA capture device"},
      {{"fifo", "44100:16", "/tmp/f"}, "invalid host \"44100:16\": want rate:bits:channels, such as 44100:16:2"},
      {{"fifo", "44100:16:2:1", "/tmp/f"},
       "invalid host \"44100:16:2:1\": want rate:bits:channels, such as 44100:16:2"},
      {{"fifo", "44.1:16:2", "/tmp/f"}, "invalid host \"44.1:16:2\": want a rate from 8000 to 768000 Hz"},
      {{"fifo", "100:16:2", "/tmp/f"}, "invalid host \"100:16:2\": want a rate from 8000 to 768000 Hz"},
      {{"fifo", "44100:20:2", "/tmp/f"}, "invalid host \"44100:20:2\": want bits 8, 16, 24, 32 or f"},
      {{"alsa", "44100:16:0", "hw:0"}, "invalid host \"44100:16:0\": want 1 to 8 channels"},
      {{"fifo", "44100:16:x", "/tmp/f"}, "invalid host \"44100:16:x\": want 1 to 8 channels"},
  };
  for (const Case& c : cases) {
    auto s = Parse(c.cfg);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  auto s = Parse({"fifo", "48000:f:1", "/tmp/mpd.fifo"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->format, (Format{48000, Format::Sample::F32, 1}));
  s = Parse({"alsa", std::nullopt, "hw:Loopback,1,0"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, Settings::Type::Alsa);
  EXPECT_EQ(s->format, Format{});
}

}  // namespace
}  // namespace audio
