/*
 * Tests the text template engine and its helpers. Template::Parse turns a pattern with brace
 * fields into a Template, and Expand fills it from a player::State at a given time into a string,
 * replacing what the string held. The other tests cover time and audio-format formatting, UTF-8
 * decoding with NextChar, the marquee timing functions and the clock-format parser. Each test runs
 * a table of cases through one function and compares the results.
 */
#include "visual/template.h"

#include <gtest/gtest.h>

#include "visual/kinds.h"
#include "visual/typeface.h"

namespace visual {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A connected, playing state with every song field set. Remaining is the duration less the whole
// elapsed seconds: 185 − 61 = 124 s, shown as "2:04", not the 123.5 s actually left.
player::State playing() {
  player::State s;
  s.connected = true;
  s.state = player::PlayState::Play;
  s.song.artist = "Ärzte";
  s.song.title = "Westerland";
  s.song.album = "Das ist nicht die ganze Wahrheit";
  s.song.track = "3";
  // The half second makes the clock test cross from 61 to 62 seconds exactly 500 ms after `at`.
  s.elapsed = milliseconds(61'500);
  s.duration = milliseconds(185'000);
  s.volume = 42;
  s.bitrate = 320;
  s.sampleRate = 44100;
  s.bits = 16;
  s.source = "AirPlay";
  return s;
}

TEST(TemplateTest, Expands) {
  const player::State play = playing();
  player::State paused = play;
  paused.state = player::PlayState::Pause;
  player::State stopped;
  stopped.connected = true;
  stopped.state = player::PlayState::Stop;
  stopped.volume = -1;
  player::State stream = play;
  stream.duration.reset();
  stream.song = {};
  stream.song.name = "Radio Eins";
  // A default State is not connected, so every field expands to nothing, even those with values.
  const player::State gone;  // not connected

  struct Case {
    const char* text;
    const player::State& state;
    std::string want;
  };
  // A field without a value expands to nothing: volume −1 when stopped, and duration and remaining
  // for a stream with no duration. "{{" and "}}" give literal braces.
  const Case cases[] = {
      {"{artist} – {title}", play, "Ärzte – Westerland"},
      {"{track}. {album}", play, "3. Das ist nicht die ganze Wahrheit"},
      {"{state} {elapsed}/{duration} -{remaining}", play, "play 1:01/3:05 -2:04"},
      {"{state} {elapsed}", paused, "pause 1:01"},
      {"{state}|{elapsed}|{duration}|{remaining}|{volume}", stopped, "stop||||"},
      {"{name} {elapsed} [{duration}] [{remaining}]", stream, "Radio Eins 1:01 [] []"},
      {"{volume}% {bitrate} kbit/s {format}", play, "42% 320 kbit/s 44.1 kHz 16 bit"},
      {"{title} via {source}", play, "Westerland via AirPlay"},
      {"[{artist}{title}{state}{format}{source}]", gone, "[]"},
      {"{{title}} {{{title}}}", play, "{title} {Westerland}"},
      {"", play, ""},
  };
  for (const Case& c : cases) {
    auto t = Template::Parse(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    // Starting from "old" shows that Expand overwrites the string rather than appending to it.
    std::string out = "old";
    // Passing the state's own `at` as now shows the stored elapsed time without any advance.
    t->Expand(c.state, c.state.at, out);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

// While playing, elapsed grows by now − at: 61.5 s + 0.499 s = 61.999 s still reads "1:01", while
// + 0.5 s reaches 62 s and reads "1:02".
TEST(TemplateTest, ElapsedRunsWithTheClock) {
  player::State s = playing();
  s.at = player::Clock::time_point(seconds(100));
  auto t = Template::Parse("{elapsed} {remaining}");
  ASSERT_TRUE(t);
  // Only templates with position fields report UsesPosition, so a bare {title} does not.
  EXPECT_TRUE(t->UsesPosition());
  std::string out;
  t->Expand(s, s.at + milliseconds(499), out);
  EXPECT_EQ(out, "1:01 2:04");
  t->Expand(s, s.at + milliseconds(500), out);
  EXPECT_EQ(out, "1:02 2:03");
  // Capped at the duration.
  t->Expand(s, s.at + seconds(600), out);
  // 61.5 s + 600 s is capped at the 185 s duration, giving "3:05" and zero remaining.
  EXPECT_EQ(out, "3:05 0:00");
  EXPECT_FALSE(Template::Parse("{title}")->UsesPosition());
}

// Field names are case-sensitive, an empty name counts as unknown, and offsets are byte offsets of
// the offending brace.
TEST(TemplateTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"{foo}", "unknown field \"foo\""},
      {"{Title}", "unknown field \"Title\""},
      {"{}", "unknown field \"\""},
      {"{title", "unclosed \"{\" at offset 0"},
      {"a } b", "single \"}\" at offset 2 (write \"}}\" for a brace)"},
  };
  for (const auto& [text, want] : cases) {
    auto t = Template::Parse(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().Message(), want) << text;
  }
}

// Times are cut to whole seconds, hours appear only from 3600 s, minutes get two digits once hours
// are shown, and negative times read "0:00".
TEST(TimeTest, Formats) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0:00"},          {999, "0:00"},          {59'999, "0:59"},       {61'000, "1:01"},
      {3'599'000, "59:59"}, {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"}, {36'000'000, "10:00:00"},
      {-5'000, "0:00"},
  };
  for (const auto& [ms, want] : cases) {
    std::string out;
    AppendTime(out, milliseconds(ms));
    EXPECT_EQ(out, want) << ms;
  }
}

// Rates are shown in kHz with trailing zeros dropped, and a zero rate or zero bits is left out.
// Dsd samples are named by rate, shown in MHz, or read just "DSD" when the rate is unknown.
TEST(FormatTest, Formats) {
  using player::Samples;
  struct Case {
    unsigned rate, bits;
    const char* want;
    // Defaults to Integer, so only the float and DSD cases set it.
    Samples samples = Samples::Integer;
  };
  const Case cases[] = {
      {44100, 16, "44.1 kHz 16 bit"},
      {48000, 24, "48 kHz 24 bit"},
      {22050, 0, "22.05 kHz"},
      {44001, 8, "44.001 kHz 8 bit"},
      {0, 16, "16 bit"},
      {0, 0, ""},
      // MPD's 44100:f:2, dsd64:2, dsd256:2, 384000:dsd:2 and *:dsd:2.
      {44100, 32, "44.1 kHz 32 bit float", Samples::Float},
      {352800, 0, "DSD64", Samples::Dsd},
      {1411200, 0, "DSD256", Samples::Dsd},
      {384000, 0, "DSD 3.072 MHz", Samples::Dsd},
      {0, 0, "DSD", Samples::Dsd},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFormat(out, c.rate, c.bits, c.samples);
    EXPECT_EQ(out, c.want) << c.rate << " " << c.bits;
  }
}

// Each malformed byte yields its own U+FFFD: a cut-short pair gives two, an overlong form two, a
// surrogate three.
TEST(Utf8Test, NextChar) {
  struct Case {
    std::string_view text;
    std::vector<char32_t> want;
  };
  const Case cases[] = {
      {"a\xc3\xa9", {U'a', 0xE9}},
      {"\xe2\x80\x93\xf0\x9f\x98\x80", {0x2013, 0x1F600}},
      {"\xff!", {0xFFFD, U'!'}},
      {"\xe2\x82", {0xFFFD, 0xFFFD}},                          // cut short
      {"\xc0\xaf", {0xFFFD, 0xFFFD}},                          // overlong
      {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // a surrogate
      {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    // The loop relies on NextChar always moving i forward, even past a bad byte.
    for (size_t i = 0; i < c.text.size();) got.push_back(NextChar(c.text, i));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(MarqueeTest, PausesThenStepsAndComesRound) {
  using detail::MarqueeNext;
  using detail::MarqueeOffset;
  const auto pause = detail::kMarqueePause, step = detail::kMarqueeStep;
  const int period = 100;
  // The offset stays 0 through the pause and then rises by one each step, reaching period after
  // pause + (period − 1) steps. One full loop lasts pause + period × step.
  EXPECT_EQ(MarqueeOffset(milliseconds(0), period), 0);
  EXPECT_EQ(MarqueeOffset(pause - milliseconds(1), period), 0);
  EXPECT_EQ(MarqueeOffset(pause, period), 1);
  EXPECT_EQ(MarqueeOffset(pause + step - milliseconds(1), period), 1);
  EXPECT_EQ(MarqueeOffset(pause + step, period), 2);
  EXPECT_EQ(MarqueeOffset(pause + (period - 1) * step, period), period);
  // One loop later it starts over with the pause.
  const auto loop = pause + period * step;
  EXPECT_EQ(MarqueeOffset(loop, period), 0);
  EXPECT_EQ(MarqueeOffset(loop + pause, period), 1);

  // MarqueeNext gives the time left until the offset next changes.
  EXPECT_EQ(MarqueeNext(milliseconds(0), period), pause);
  EXPECT_EQ(MarqueeNext(milliseconds(200), period), pause - milliseconds(200));
  EXPECT_EQ(MarqueeNext(pause, period), step);
  EXPECT_EQ(MarqueeNext(pause + milliseconds(15), period), step - milliseconds(15));
  EXPECT_EQ(MarqueeNext(loop - milliseconds(1), period), milliseconds(1));
  // Sub-millisecond times wake on the step itself.
  EXPECT_EQ(MarqueeNext(pause + std::chrono::microseconds(1500), period), step - std::chrono::microseconds(1500));
}

// The bool says whether the format shows seconds, as %S, %T and %Ec do.
TEST(ClockFormatTest, SecondsAndErrors) {
  const std::pair<const char*, bool> ok[] = {
      {"%H:%M", false},   {"%H:%M:%S", true}, {"%T", true},     {"%a %e %b", false},
      {"%-d.%m.", false}, {"%Ec", true},      {"100%%", false}, {"", false},
  };
  for (const auto& [f, seconds] : ok) {
    auto p = detail::ParseClockFormat(f);
    ASSERT_TRUE(p) << f << ": " << p.error().Message();
    EXPECT_EQ(p->seconds, seconds) << f;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"%Q", "unknown conversion \"%Q\""},
      {"%H:%", "conversion \"%\" at the end is incomplete"},
      {"%_5", "conversion \"%_5\" at the end is incomplete"},
      // What could never be drawn whole.
      {"%300Y", "expands past 255 bytes"},
  };
  for (const auto& [f, want] : bad) {
    auto p = detail::ParseClockFormat(f);
    ASSERT_FALSE(p) << f;
    EXPECT_EQ(p.error().Message(), want) << f;
  }
  std::string many;
  for (int i = 0; i < 100; ++i) many += "%c";
  // A hundred %c conversions could expand past the 255-byte bound.
  EXPECT_FALSE(detail::ParseClockFormat(many));
  // Right up to the bound is fine: 255 bytes, the last a conversion.
  EXPECT_TRUE(detail::ParseClockFormat(std::string(251, '.') + "%Y"));
  // 251 dots pass and 252 fail, so %Y is counted as up to four bytes: 252 + 4 = 256 > 255.
  EXPECT_FALSE(detail::ParseClockFormat(std::string(252, '.') + "%Y"));
}

}  // namespace
}  // namespace visual
