/*
 * Builds one visual from its config entry. New finds the entry's kind by type, rejects any key
 * that kind does not list (apart from "display"), looks up the display, then reads the kind's own
 * settings through small parsers. Each parser returns its default when the key is absent and an
 * error naming the key and the quoted value when the value is bad. The finished style goes to the
 * kind's detail:: constructor. Bound tells whether any visual in a structure names a display.
 */
#include "visual/visual.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "audio/analysis.h"
#include "base/text.h"
#include "visual/kinds.h"

namespace visual {

namespace {

using detail::Settings;

// The types and their keys. Defaults: text "{title}", format "%H:%M",
// scroll auto, align to the line's start (the left, or the right for a
// line that reads right to left), font DejaVu Sans at the largest size that
// fits the display both ways (no smaller than 10 pixels; a text that does not
// fit then scrolls), color #ffffff, background #000000.
const std::array<Kind, 7>& kinds() {
  // Built once and shared by kinds() and Kinds(); each Keys list is every key New accepts for that
  // type besides "display", so a key added to a parser must also be added here.
  static const std::array<Kind, 7> k{{
      {"text", {"text", "scroll", "align", "font", "size", "color", "background"}},
      {"clock", {"format", "scroll", "align", "font", "size", "color", "background"}},
      {"progress", {"color", "background"}},
      {"volume", {"color", "background"}},
      {"image", {"path", "source"}},
      {"spectrum", {"bars", "low", "high", "falloff", "peaks", "fps", "color", "background"}},
      {"vu", {"channels", "style", "fps"}},
  }};
  return k;
}

// Gives messages of the form: invalid size "0": want a pixel height from 1 to 1000.
base::Error invalid(std::string_view key, const std::string& value, const std::string& why) {
  return base::Errorf("invalid {} {}: {}", key, base::Quote(value), why);
}

// ParseColor is given the key so its own error can name it.
base::Result<RGB> color(const Settings& s, std::string_view key, RGB def) {
  auto it = s.find(std::string(key));
  if (it == s.end()) return def;
  return ParseColor(key, it->second);
}

// A whole number from lo to hi; absent: def.
base::Result<int> integer(const Settings& s, std::string_view key, int def, int lo, int hi, const char* what) {
  // Only plain digits are taken: no sign, no spaces, at most six of them, so n stays below a
  // million and cannot overflow. "0012" reads as 12; "-5", "1e3" and "" fail, and so does "1001"
  // for size, being above hi.
  auto it = s.find(std::string(key));
  if (it == s.end()) return def;
  const std::string& v = it->second;
  long n = 0;
  bool ok = !v.empty() && v.size() <= 6;
  for (char c : v) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok || n < lo || n > hi) return base::Fail(invalid(key, v, fmt::format("want {} from {} to {}", what, lo, hi)));
  return int(n);
}

// Shared by text and clock; every key it does not see keeps the TextStyle default.
base::Result<detail::TextStyle> textStyle(const Settings& s) {
  detail::TextStyle st;
  if (auto it = s.find("font"); it != s.end()) {
    // An empty font name is refused here as not found, not passed on.
    if (it->second.empty()) return base::Fail(base::Errorf("font {} not found", base::Quote(it->second)));
    st.font = it->second;
  }
  // The default 0 comes back only when size is absent, since a given value must be 1 to 1000.
  auto size = integer(s, "size", 0, 1, 1000, "a pixel height");
  if (!size) return base::Fail(size.error());
  st.size = *size;
  if (auto it = s.find("align"); it != s.end()) {
    const std::string& v = it->second;
    if (v == "left") {
      st.align = detail::Align::Left;
    } else if (v == "center") {
      st.align = detail::Align::Center;
    } else if (v == "right") {
      st.align = detail::Align::Right;
    } else {
      return base::Fail(invalid("align", v, "want left, center or right"));
    }
  }
  if (auto it = s.find("scroll"); it != s.end()) {
    const std::string& v = it->second;
    if (v != "auto" && v != "none") return base::Fail(invalid("scroll", v, "want auto or none"));
    // "auto" sets scroll and "none" clears it; any other word has already failed.
    st.scroll = v == "auto";
  }
  // Both colors are parsed before either is stored, and their defaults are the TextStyle's own.
  auto fg = color(s, "color", st.color);
  if (!fg) return base::Fail(fg.error());
  auto bg = color(s, "background", st.background);
  if (!bg) return base::Fail(bg.error());
  st.color = *fg;
  st.background = *bg;
  return st;
}

// A frequency in Hz: a decimal number from 1 to 100000; absent: def.
base::Result<double> hertz(const Settings& s, std::string_view key, double def) {
  auto it = s.find(std::string(key));
  if (it == s.end()) return def;
  const std::string& v = it->second;
  double f = 0;
  // Fixed format takes no exponent, and p must reach the end, so "440Hz" and "4e2" fail. The
  // negated range test also rejects NaN.
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), f, std::chars_format::fixed);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || !(f >= 1 && f <= 100000)) {
    return base::Fail(invalid(key, v, "want a frequency in Hz from 1 to 100000"));
  }
  return f;
}

// A duration such as "500ms" or "0.5s", from 1 ms to 60 s.
base::Result<std::chrono::nanoseconds> duration(const Settings& s, std::string_view key, std::chrono::nanoseconds def) {
  auto it = s.find(std::string(key));
  if (it == s.end()) return def;
  const std::string& v = it->second;
  double x = 0;
  // The number ends where the unit starts, and the unit must be exactly "ms" or "s". "0.5s" gives
  // 0.5 x 1e9 = 5e8 ns; "0.5ms" gives 5e5 ns, below 1 ms, so it fails. "500 ms" with a space, or a
  // bare "500", leaves scale 0 and fails.
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::fixed);
  const std::string_view unit(p, size_t(v.data() + v.size() - p));
  double scale = 0;
  if (ec == std::errc() && unit == "ms") scale = 1e6;
  if (ec == std::errc() && unit == "s") scale = 1e9;
  const double ns = x * scale;
  if (scale == 0 || !(ns >= 1e6 && ns <= 60e9)) {
    return base::Fail(invalid(key, v, "want a duration from 1ms to 60s, such as 500ms or 0.5s"));
  }
  return std::chrono::nanoseconds(static_cast<long long>(ns));
}

base::Result<VisualPtr> spectrum(const std::string& name, display::DisplayPtr d, const Settings& s) {
  detail::SpectrumStyle st;
  // At least 1, so the allowed bar range 1..width is never empty, even on a display reporting zero
  // width.
  const int width = std::max(1, d->Size().X);
  auto bars = integer(s, "bars", 0, 1, width, "a number of bars");
  if (!bars) return base::Fail(bars.error());
  auto low = hertz(s, "low", st.low);
  if (!low) return base::Fail(low.error());
  auto high = hertz(s, "high", st.high);
  if (!high) return base::Fail(high.error());
  // The message quotes high as written, or the default formatted as a number when high was not
  // given.
  if (*high <= *low) {
    return base::Fail(invalid("high", s.contains("high") ? s.at("high") : fmt::format("{}", *high),
                              fmt::format("want a frequency above low ({} Hz)", *low)));
  }
  auto falloff = duration(s, "falloff", st.falloff);
  if (!falloff) return base::Fail(falloff.error());
  if (auto it = s.find("peaks"); it != s.end()) {
    if (it->second != "true" && it->second != "false")
      return base::Fail(invalid("peaks", it->second, "want true or false"));
    st.peaks = it->second == "true";
  }
  auto fps = integer(s, "fps", st.fps, 1, 100, "frames a second");
  if (!fps) return base::Fail(fps.error());
  auto fg = color(s, "color", st.color);
  if (!fg) return base::Fail(fg.error());
  auto bg = color(s, "background", st.background);
  if (!bg) return base::Fail(bg.error());
  st.bars = *bars, st.low = *low, st.high = *high, st.falloff = *falloff, st.fps = *fps;
  st.color = *fg, st.background = *bg;
  // Checked only after every setting has parsed, so a bad setting is reported before a missing
  // analyser.
  if (auto fft = audio::SpectrumAvailable(); !fft) return base::Fail(fft.error());
  return detail::NewSpectrum(name, std::move(d), st);
}

base::Result<VisualPtr> meter(const std::string& name, display::DisplayPtr d, const Settings& s) {
  detail::MeterStyle st;
  if (auto it = s.find("channels"); it != s.end()) {
    if (it->second != "stereo" && it->second != "mono") {
      return base::Fail(invalid("channels", it->second, "want stereo or mono"));
    }
    st.stereo = it->second == "stereo";
  }
  if (auto it = s.find("style"); it != s.end()) {
    if (it->second != "bar" && it->second != "needle")
      return base::Fail(invalid("style", it->second, "want bar or needle"));
    st.needle = it->second == "needle";
    // Only checked when style is given as needle; the default style is not tested against the
    // display height.
    if (st.needle && d->Size().Y < 64) {
      return base::Fail(invalid("style", it->second,
                                fmt::format("a needle needs a display at least 64 pixels high, not {}", d->Size().Y)));
    }
  }
  auto fps = integer(s, "fps", st.fps, 1, 100, "frames a second");
  if (!fps) return base::Fail(fps.error());
  st.fps = *fps;
  return detail::NewMeter(name, std::move(d), st);
}

// Returns a copy, so the caller may keep it after s is gone.
std::string valueOr(const Settings& s, const char* key, const char* def) {
  auto it = s.find(key);
  return it == s.end() ? def : it->second;
}

}  // namespace

std::span<const Kind> Kinds() { return kinds(); }

base::Result<VisualPtr> New(const config::Visual& cfg) {
  const Kind* kind = nullptr;
  // kind stays null for a type no entry names.
  for (const Kind& k : kinds()) {
    if (k.Type == cfg.Type) kind = &k;
  }
  if (kind == nullptr) return base::Fail(base::Errorf("visual type {} is not available", base::Quote(cfg.Type)));
  // A visual with no config reads as an empty map, so it then fails on the missing display key.
  static const Settings none;
  const Settings& s = cfg.Config ? *cfg.Config : none;
  // Stops at the first key neither "display" nor in the kind's list.
  for (const auto& [key, value] : s) {
    if (key == "display" || std::find(kind->Keys.begin(), kind->Keys.end(), key) != kind->Keys.end()) continue;
    return base::Fail(base::Errorf("unknown config key {}", base::Quote(key)));
  }
  auto it = s.find("display");
  if (it == s.end()) return base::Fail(base::Errorf("missing config key {}", base::Quote("display")));
  // The display is looked up before any style is parsed, so an unknown display is reported ahead
  // of bad settings.
  auto d = display::Lookup(it->second);
  if (!d) return base::Fail(d.error());

  const std::string_view type = kind->Type;
  if (type == "text" || type == "clock") {
    auto style = textStyle(s);
    if (!style) return base::Fail(style.error());
    if (type == "text") {
      const std::string text = valueOr(s, "text", "{title}");
      auto t = Template::Parse(text);
      // The wrapped error keeps the parser's own error and adds the key and quoted value in front
      // of its message; the clock format below is wrapped the same way.
      if (!t) return base::Fail(base::WrapMessage(invalid("text", text, t.error().Message()).Message(), t.error()));
      return detail::NewText(cfg.Name, std::move(*d), std::move(*t), *style);
    }
    const std::string format = valueOr(s, "format", "%H:%M");
    auto f = detail::ParseClockFormat(format);
    if (!f) return base::Fail(base::WrapMessage(invalid("format", format, f.error().Message()).Message(), f.error()));
    return detail::NewClock(cfg.Name, std::move(*d), std::move(*f), *style);
  }
  if (type == "progress" || type == "volume") {
    // Bars default to white on black; volume differs from progress only by the flag passed on.
    auto fg = color(s, "color", RGB{255, 255, 255});
    if (!fg) return base::Fail(fg.error());
    auto bg = color(s, "background", RGB{});
    if (!bg) return base::Fail(bg.error());
    return detail::NewBar(cfg.Name, std::move(*d), type == "volume", *fg, *bg);
  }
  if (type == "spectrum") return spectrum(cfg.Name, std::move(*d), s);
  if (type == "vu") return meter(cfg.Name, std::move(*d), s);
  // What remains is "image". With source "cover" the path is optional. With source "file", or no
  // source at all, a path is required.
  auto path = s.find("path");
  if (auto source = s.find("source"); source != s.end()) {
    if (source->second == "cover") {
      return detail::NewCover(cfg.Name, std::move(*d),
                              path == s.end() ? std::nullopt : std::optional<std::string>(path->second));
    }
    if (source->second != "file") return base::Fail(invalid("source", source->second, "want cover or file"));
  }
  if (path == s.end()) return base::Fail(base::Errorf("missing config key {}", base::Quote("path")));
  return detail::NewPicture(cfg.Name, std::move(*d), path->second);
}

// True as soon as one visual has a config holding "display", whether or not that display exists.
bool Bound(const config::Structure& cfg) {
  return std::any_of(cfg.Visual.begin(), cfg.Visual.end(),
                     [](const config::Visual& v) { return v.Config && v.Config->contains("display"); });
}

}  // namespace visual
