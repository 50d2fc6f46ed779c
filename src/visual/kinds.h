// The visual types behind visual::New, and the settings they share.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "display/display.h"
#include "visual/surface.h"
#include "visual/template.h"
#include "visual/typeface.h"
#include "visual/visual.h"

namespace visual::detail {

using Settings = std::map<std::string, std::string>;

// What every visual has: its name and its display.
class Base : public Visual {
 public:
  Base(std::string name, display::DisplayPtr d) : name_(std::move(name)), display_(std::move(d)) {}
  const std::string& Name() const override { return name_; }
  display::Display& Target() const override { return *display_; }

 protected:
  std::string name_;
  display::DisplayPtr display_;
};

// Start: the left for a line that reads left to right, else the right.
enum class Align { Start, Left, Center, Right };

// The keys of the text visuals besides the text itself.
struct TextStyle {
  std::string font = Typeface::kDefaultFamily;
  int size = 0;  // 0: fits the display's height
  Align align = Align::Start;
  bool scroll = true;
  RGB color{255, 255, 255};
  RGB background{};
};

// The clock's text: a strftime format; checked by ParseClockFormat.
struct ClockFormat {
  std::string format;
  bool seconds = false;  // shows seconds: changes every second, else every minute
};

// The longest text a clock draws, in bytes.
inline constexpr size_t kClockTextMax = 255;

// Reads a strftime format; a conversion strftime does not know is an error,
// and so is a format that expands past kClockTextMax.
base::Result<ClockFormat> ParseClockFormat(const std::string& format);

// The marquee's pace: a pause with the text's start shown, then one pixel
// per step until the text's start comes round again.
inline constexpr std::chrono::milliseconds kMarqueePause{1500};
inline constexpr std::chrono::milliseconds kMarqueeStep{40};

// The marquee's offset in pixels at `t` after it started, for a loop of
// `period` pixels (the text and the gap after it); 0 during the pause.
int MarqueeOffset(Clock::duration t, int period);
// How long after `t` the offset next changes.
Clock::duration MarqueeNext(Clock::duration t, int period);

base::Result<VisualPtr> NewText(std::string name, display::DisplayPtr d, Template text, const TextStyle& style);
base::Result<VisualPtr> NewClock(std::string name, display::DisplayPtr d, ClockFormat format, const TextStyle& style);
VisualPtr NewBar(std::string name, display::DisplayPtr d, bool volume, RGB color, RGB background);
// The picture fitted into `size` keeping its aspect, centred on opaque black,
// each pixel the average of the area of the picture it covers.
image::RGBA Fit(const image::Image& src, image::Point size);
// The sound's visuals.
struct SpectrumStyle {
  int bars = 0;  // 0: one per 4 pixels of width
  double low = 50, high = 15000;
  std::chrono::nanoseconds falloff = std::chrono::milliseconds(500);
  bool peaks = false;
  int fps = 30;
  RGB color{255, 255, 255};
  RGB background{};
};
struct MeterStyle {
  bool stereo = true;
  bool needle = false;
  int fps = 30;
};
// The next frame at `fps` after `now` on the grid of frames from `last`:
// frames the loop missed are skipped, not made up.
Clock::time_point NextFrame(Clock::time_point last, Clock::time_point now, int fps);
VisualPtr NewSpectrum(std::string name, display::DisplayPtr d, const SpectrumStyle& style);
VisualPtr NewMeter(std::string name, display::DisplayPtr d, const MeterStyle& style);
base::Result<VisualPtr> NewPicture(std::string name, display::DisplayPtr d, const std::string& path);
// The playing song's cover, fitted by the front end; the picture at `path`
// while the song has none.
base::Result<VisualPtr> NewCover(std::string name, display::DisplayPtr d, const std::optional<std::string>& path);

}  // namespace visual::detail
