// Where a visual's pixels go: the visual renders a frame of its display's
// size offscreen, and the surface puts on the display what changed since the
// last frame, through the quickest path the display offers. Windows (`split`)
// are looked through to the display they show, so a pixel costs one call on
// the panel, or a frame one picture drawing where the panel draws pictures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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

// Moves everything surfaces draw from now on by `by` pixels on their panels
// (within a window's part of its panel), for panels that rest by showing the
// page a little off; {0, 0} puts it back. Drawn pixels stay where they are:
// the caller clears the panels and has everything drawn again.
void SetShift(image::Point by);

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

  // Puts a frame of coverage values (Size().X * Size().Y, row by row).
  // Returns whether any pixel was drawn. Allocates nothing.
  bool Put(std::span<const uint8_t> coverage) { return Put(coverage, image::Rect(0, 0, size_.X, size_.Y)); }
  // The same where the caller knows that pixels outside `area` are as in
  // the last frame put: only `area` is compared.
  bool Put(std::span<const uint8_t> coverage, image::Rectangle area);

  // Puts a picture of Size() with its own colours (drawn once; not diffed).
  void PutPicture(const image::Image& img);

 private:
  void set(int x, int y, image::Color c);
  // The smallest rectangle of `area` holding every pixel that shows and
  // differs from the last frame put (all that shows when it must all be drawn).
  image::Rectangle changed(std::span<const uint8_t> coverage, image::Rectangle area) const;
  // Draws img at its own place in the frame.
  void draw(const image::Image& img);
  // The part of the frame that shows with the shift in force.
  image::Rectangle visible() const;

  display::Display* root_;    // the display the pixels are set on
  image::Point off_;          // the surface's (0, 0) there
  image::Rectangle clip_;     // the windows' part of root_, in its coordinates
  image::Rectangle visible_;  // the same in the frame's coordinates
  display::imageDrawerAt* drawer_ = nullptr;
  image::Point size_;
  bool mono_;
  std::vector<image::Color> colors_;  // by coverage, converted for root_
  std::array<image::RGBAColor, 256> rgba_{};
  std::vector<uint8_t> last_;
  bool valid_ = false;
  // The visible box that changed, for a display that draws pictures: one
  // buffer for every surface (they draw one after another, on one thread),
  // as large as the largest of them.
  image::RGBA& band_;
};

}  // namespace visual
