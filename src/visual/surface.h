// Where a visual's pixels go: the visual renders a frame of its display's
// size offscreen, and the surface puts on the display what changed since the
// last frame, through the quickest path the display offers. Windows (`split`)
// are looked through to the display they show, so a pixel costs one call on
// the panel, or a frame one picture drawing where the panel draws pictures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "display/display.h"
#include "image/image.h"

namespace visual {

// A colour of the configuration: 8 bits per channel, opaque.
struct RGB {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const RGB&) const = default;
};

// Whether the display shows only lit and dark pixels.
bool Monochrome(const display::Display& d);

// Reads a colour written #rrggbb; errors name `key` and the value.
base::Result<RGB> ParseColor(std::string_view key, const std::string& value);

// Where a display's pixels are held: down through its windows (`split`) to
// the display that holds them, and the part of that display it shows, in
// that display's coordinates.
struct Placement {
  display::Display* root;
  image::Rectangle area;
};
Placement Place(display::Display& d);

// Paints `area` of `d` (a display that holds its pixels, as Place finds it)
// with `color`, as one picture where the display draws pictures (on a
// monochrome one: lit unless black).
void Fill(display::Display& d, image::Rectangle area, RGB color);

class Surface {
 public:
  // `fg` is drawn where coverage is full, `bg` where it is none, blends
  // between (on a monochrome display: lit or dark, anything but black lit;
  // coverage from half on counts as full).
  Surface(display::Display& d, RGB fg, RGB bg);

  image::Point Size() const { return size_; }
  bool Mono() const { return mono_; }

  // The next Put draws every pixel.
  void Invalidate() { valid_ = false; }

  // Puts a frame of coverage values (Size().X * Size().Y, row by row),
  // moved by `shift` pixels on the panel (within a window's part of it), for
  // panels that rest by showing the page a little off. A frame put with
  // another shift than the last one is drawn whole; the pixels drawn at the
  // old place stay (the caller clears the panel first).
  // Returns whether any pixel was drawn. Allocates nothing.
  bool Put(std::span<const uint8_t> coverage, image::Point shift) {
    return Put(coverage, shift, image::Rect(0, 0, size_.X, size_.Y));
  }
  // The same where the caller knows that pixels outside `area` are as in
  // the last frame put: only `area` is compared.
  bool Put(std::span<const uint8_t> coverage, image::Point shift, image::Rectangle area);

  // Puts a picture of Size() with its own colours, moved by `shift` (drawn
  // once; not diffed).
  void PutPicture(const image::Image& img, image::Point shift);

 private:
  // The smallest rectangle of `area` holding every pixel that shows and
  // differs from the last frame put (all that shows when it must all be drawn).
  image::Rectangle changed(std::span<const uint8_t> coverage, image::Rectangle area) const;
  // Draws img at its own place in the frame, moved by shift_.
  void draw(const image::Image& img);
  // The part of the frame that shows moved by shift_.
  image::Rectangle visible() const;

  display::Display* root_;    // the display the pixels are set on
  image::Point off_;          // the surface's (0, 0) there
  image::Rectangle clip_;     // the windows' part of root_, in its coordinates
  image::Rectangle visible_;  // the same in the frame's coordinates
  display::imageDrawerAt* drawer_ = nullptr;
  image::Point size_;
  bool mono_;
  std::vector<image::Color> colors_;   // by coverage, converted for root_
  std::vector<image::Color> palette_;  // by coverage, the blends as RGBA (for a picture drawn)
  std::vector<uint8_t> last_;
  bool valid_ = false;
  image::Point shift_{0, 0};  // of the last frame put
  // The visible box that changed, for a display that draws pictures: its
  // coverage over the palette of blends, in one buffer for every surface
  // (they draw one after another, on one thread), as large as the largest
  // of them.
  image::Paletted& band_;
};

}  // namespace visual
