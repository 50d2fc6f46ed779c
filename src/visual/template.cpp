/*
 * Parses a template into literal runs and field parts, then expands those parts against a player
 * state into a caller's string that is reused from call to call. Parse scans the text for braces,
 * looks each field name up in kFields and notes whether the template shows the running position,
 * so callers know its text changes as time passes. Expand appends the parts in order, and a field
 * without a value adds nothing. AppendTime and AppendFormat render durations and audio formats
 * with the same digit helpers.
 */
#include "visual/template.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace visual {

namespace {

using Field = Template::Field;

// Parse searches this table linearly by name, and FieldNames lists it in this order.
constexpr std::array<std::pair<std::string_view, Field>, 17> kFields{{
    {"artist", Field::Artist},
    {"albumartist", Field::AlbumArtist},
    {"title", Field::Title},
    {"album", Field::Album},
    {"name", Field::Name},
    {"track", Field::Track},
    {"date", Field::Date},
    {"genre", Field::Genre},
    {"file", Field::File},
    {"state", Field::State},
    {"elapsed", Field::Elapsed},
    {"duration", Field::Duration},
    {"remaining", Field::Remaining},
    {"volume", Field::Volume},
    {"bitrate", Field::Bitrate},
    {"format", Field::Format},
    {"source", Field::Source},
}};

void appendUnsigned(std::string& out, unsigned long long v) {
  // 24 bytes hold the 20 decimal digits of the largest unsigned long long. Digits come out least
  // significant first and are copied out in reverse; the do-while makes 0 print as "0".
  char buf[24];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void appendTwoDigits(std::string& out, unsigned v) {
  // Only the last two digits print, so 5 gives "05" and 123 gives "23".
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

// The position is known while playing or paused.
bool hasPosition(const player::State& s) {
  return s.state == player::PlayState::Play || s.state == player::PlayState::Pause;
}

}  // namespace

std::vector<std::string_view> Template::FieldNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, field] : kFields) names.push_back(name);
  return names;
}

base::Result<Template> Template::Parse(std::string_view text) {
  Template t;
  std::string literal;
  // Empty literals are skipped, so adjacent fields leave no empty parts. Field::Artist is a
  // placeholder here, since isField is false.
  auto flush = [&] {
    if (literal.empty()) return;
    t.parts_.push_back(Part{std::move(literal), false, Field::Artist});
    literal.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      // "{{" adds one literal brace, and i steps over the second.
      if (i + 1 < text.size() && text[i + 1] == '{') {
        literal.push_back('{');
        ++i;
        continue;
      }
      // The name runs to the first '}', so "{a{b}" looks up "a{b" and fails as unknown.
      const size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) {
        return base::Fail(base::Errorf("unclosed {} at offset {}", base::Quote("{"), i));
      }
      const std::string_view name = text.substr(i + 1, close - i - 1);
      const Field* found = nullptr;
      for (const auto& [n, f] : kFields) {
        if (n == name) found = &f;
      }
      if (found == nullptr) return base::Fail(base::Errorf("unknown field {}", base::Quote(name)));
      flush();
      t.parts_.push_back(Part{{}, true, *found});
      // Only elapsed and remaining move while playing; duration does not, so it leaves
      // usesPosition_ unset.
      if (*found == Field::Elapsed || *found == Field::Remaining) t.usesPosition_ = true;
      // The loop's ++i then moves past the closing brace.
      i = close;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal.push_back('}');
        ++i;
        continue;
      }
      return base::Fail(
          base::Errorf("single {} at offset {} (write {} for a brace)", base::Quote("}"), i, base::Quote("}}")));
    } else {
      literal.push_back(c);
    }
  }
  flush();
  return t;
}

void Template::Expand(const player::State& s, player::Clock::time_point now, std::string& out) const {
  using std::chrono::milliseconds;
  // Clearing keeps out's capacity, so repeated expansions reuse its storage.
  out.clear();
  for (const Part& p : parts_) {
    if (!p.isField) {
      out.append(p.literal);
      continue;
    }
    switch (p.field) {
      case Field::Artist: out.append(s.song.artist); break;
      case Field::AlbumArtist: out.append(s.song.albumartist); break;
      case Field::Title: out.append(s.song.title); break;
      case Field::Album: out.append(s.song.album); break;
      case Field::Name: out.append(s.song.name); break;
      case Field::Track: out.append(s.song.track); break;
      case Field::Date: out.append(s.song.date); break;
      case Field::Genre: out.append(s.song.genre); break;
      case Field::File: out.append(s.song.file); break;
      case Field::State: out.append(player::Name(s.state)); break;
      case Field::Elapsed:
        if (hasPosition(s)) AppendTime(out, s.Elapsed(now));
        break;
      case Field::Duration:
        if (s.duration) AppendTime(out, *s.duration);
        break;
      case Field::Remaining:
        if (hasPosition(s) && s.duration) {
          // Whole seconds of both, so elapsed and remaining tick together.
          const auto whole = [](milliseconds t) { return std::chrono::duration_cast<std::chrono::seconds>(t); };
          // Example: a duration of 180.9 s gives 180, and 59.5 s elapsed gives 59, so this shows
          // "2:01". An elapsed time past the duration goes negative, and AppendTime shows that as
          // 0:00.
          AppendTime(out, milliseconds(whole(*s.duration) - whole(s.Elapsed(now))));
        }
        break;
      case Field::Volume:
        // A negative volume and a zero bitrate append nothing.
        if (s.volume >= 0) appendUnsigned(out, unsigned(s.volume));
        break;
      case Field::Bitrate:
        if (s.bitrate > 0) appendUnsigned(out, s.bitrate);
        break;
      case Field::Format: AppendFormat(out, s.sampleRate, s.bits, s.samples); break;
      case Field::Source: out.append(s.source); break;
    }
  }
}

void AppendTime(std::string& out, std::chrono::milliseconds t) {
  // Example: 3723500 ms is 3723 s, so h=1, m=2 and sec=3, giving "1:02:03"; 65000 ms gives "1:05".
  const long long total = t.count() < 0 ? 0 : t.count() / 1000;
  const long long h = total / 3600, m = total / 60 % 60, sec = total % 60;
  if (h > 0) {
    appendUnsigned(out, (unsigned long long)h);
    out.push_back(':');
    appendTwoDigits(out, unsigned(m));
  } else {
    appendUnsigned(out, (unsigned long long)m);
  }
  out.push_back(':');
  appendTwoDigits(out, unsigned(sec));
}

namespace {

// "44.1 kHz": thousands of `rate` with the fraction's digits that count.
void appendKilo(std::string& out, unsigned rate, const char* unit) {
  appendUnsigned(out, rate / 1000);
  unsigned frac = rate % 1000;
  if (frac != 0) {
    out.push_back('.');
    // Trailing zeros are dropped while counting the digits kept. For 22050, frac 50 becomes 5 with
    // 2 digits, one '0' is padded, and the result is "22.05". For 44100, frac becomes 1 with 1
    // digit, giving "44.1".
    int digits = 3;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    // Leading zeros of the fraction (22.05 kHz).
    for (unsigned p = frac; digits > 1 && p < (digits == 3 ? 100u : 10u); --digits) out.push_back('0');
    appendUnsigned(out, frac);
  }
  out.append(unit);
}

}  // namespace

void AppendFormat(std::string& out, unsigned sampleRate, unsigned bits, player::Samples samples) {
  if (samples == player::Samples::Dsd) {
    out.append("DSD");
    // One bit a sample: eight a byte.
    const uint64_t bitRate = uint64_t(sampleRate) * 8;
    // Example: 352800 bytes a second times 8 is 2822400, which is 64 × 44100, giving "DSD64".
    // 384000 times 8 is 3072000, not a multiple, so 3072 goes to appendKilo and gives "DSD 3.072
    // MHz". A zero rate leaves just "DSD".
    if (bitRate != 0 && bitRate % 44100 == 0) {
      appendUnsigned(out, unsigned(bitRate / 44100));
    } else if (bitRate != 0) {
      out.push_back(' ');
      appendKilo(out, unsigned(bitRate / 1000), " MHz");
    }
    return;
  }
  if (sampleRate > 0) appendKilo(out, sampleRate, " kHz");
  if (bits > 0) {
    // The space goes only between two parts, so a format with neither part appends nothing.
    if (sampleRate > 0) out.push_back(' ');
    appendUnsigned(out, bits);
    out.append(samples == player::Samples::Float ? " bit float" : " bit");
  }
}

}  // namespace visual
