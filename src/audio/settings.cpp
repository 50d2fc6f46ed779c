/*
 * Parses the audio configuration block into Settings: the source type, its path, and, for FIFO and
 * ALSA sources, an optional sample format written as rate:bits:channels. Failures come back as
 * failed Results whose messages quote the rejected text.
 */
#include <charconv>

#include "audio/audio.h"
#include "base/text.h"

namespace audio {

// Four bytes per sample unless a narrower type is named, so S24, S32 and F32 all take 4; for
// example, S24_3 stereo gives 3 * 2 = 6.
size_t Format::BytesPerFrame() const {
  size_t b = 4;
  if (sample == Sample::S8) b = 1;
  if (sample == Sample::S16) b = 2;
  if (sample == Sample::S24_3) b = 3;
  return b * channels;
}

namespace {

// Accepts only a whole string of at most six decimal digits, which keeps the value below a
// million. from_chars rejects a sign or leading spaces, and the end-pointer check rejects trailing
// text such as "16k".
bool number(std::string_view s, unsigned& out) {
  if (s.empty() || s.size() > 6) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

base::Result<Format> ParseFormat(const std::string& text) {
  auto bad = [&](const char* why) { return base::Fail(base::Errorf("invalid host {}: {}", base::Quote(text), why)); };
  // Wants exactly two colons: a and b are the first two, and a third one fails. With no colon at
  // all, b stays npos.
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) {
    return bad("want rate:bits:channels, such as 44100:16:2");
  }
  const std::string_view s(text), rate = s.substr(0, a), bits = s.substr(a + 1, b - a - 1), ch = s.substr(b + 1);
  Format f;
  if (!number(rate, f.rate) || f.rate < 8000 || f.rate > 768000) return bad("want a rate from 8000 to 768000 Hz");
  if (bits == "8") {
    f.sample = Format::Sample::S8;
  } else if (bits == "16") {
    f.sample = Format::Sample::S16;
  } else if (bits == "24") {
    f.sample = Format::Sample::S24;
  } else if (bits == "32") {
    f.sample = Format::Sample::S32;
  } else if (bits == "f") {
    f.sample = Format::Sample::F32;
  } else {
    return bad("want bits 8, 16, 24, 32 or f");
  }
  if (!number(ch, f.channels) || f.channels < 1 || f.channels > 8) return bad("want 1 to 8 channels");
  return f;
}

base::Result<Settings> Parse(const config::Audio& cfg) {
  Settings s;
  // Tap and squeezelite check their own path and return early. Only fifo and alsa reach the shared
  // path and format checks below.
  if (cfg.Type == "fifo") {
    s.type = Settings::Type::Fifo;
  } else if (cfg.Type == "alsa") {
    s.type = Settings::Type::Alsa;
  } else if (cfg.Type == "tap") {
    // The ring says its format: no `host`.
    s.type = Settings::Type::Tap;
    s.path = cfg.Path.value_or(kDefaultTap);
    if (s.path.empty() || s.path[0] != '/') {
      return base::Fail(
          base::Errorf("invalid path {}: want the absolute file name of the tap's ring", base::Quote(s.path)));
    }
    return s;
  } else if (cfg.Type == "squeezelite") {
    s.type = Settings::Type::Squeezelite;
    s.path = cfg.Path.value_or("");
    if (auto st = CheckSqueezelite(s.path); !st) return base::Fail(st.error());
    return s;
  } else {
    return base::Fail(base::Errorf("audio type {} is not available", base::Quote(cfg.Type)));
  }
  // FIFO and ALSA have no default path.
  if (!cfg.Path) return base::Fail(base::Errorf("missing path"));
  s.path = *cfg.Path;
  if (s.type == Settings::Type::Fifo && (s.path.empty() || s.path[0] != '/')) {
    return base::Fail(base::Errorf("invalid path {}: want the absolute file name of the FIFO", base::Quote(s.path)));
  }
  if (s.type == Settings::Type::Alsa && s.path.empty()) {
    return base::Fail(base::Errorf("invalid path {}: want an ALSA capture device", base::Quote(s.path)));
  }
  // An absent or empty host keeps the Format default that Settings starts with.
  if (cfg.Host && !cfg.Host->empty()) {
    auto f = ParseFormat(*cfg.Host);
    if (!f) return base::Fail(f.error());
    s.format = *f;
  }
  return s;
}

}  // namespace audio
