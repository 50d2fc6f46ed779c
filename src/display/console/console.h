// The text terminal as a monochrome display: every character cell shows two
// pixels stacked on top of each other with the Unicode half and full blocks, so
// a terminal of C columns and R rows is a display of C x 2R pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"
#include "image/image.h"

namespace console {

// The character grid: one code point per cell, row by row. Pixel (x, y) lives
// in the upper half of its cell for even y and in the lower half for odd y.
class textImage {
 public:
  static constexpr int32_t kSpace = 0x20;
  static constexpr int32_t kUpper = 0x2580;
  static constexpr int32_t kLower = 0x2584;
  static constexpr int32_t kFull = 0x2588;

  // A grid covering the pixel rectangle r (extended by one row when its height
  // is odd), every cell a space.
  explicit textImage(image::Rectangle r);

  image::Model ColorModel() const;
  // Monochrome 1 when the pixel's half of its cell is drawn, else 0 (also
  // outside Rect).
  image::Color At(int x, int y) const;
  // Draws the pixel on when c passes the monochrome threshold, off otherwise;
  // the other half of the cell keeps its state. Outside Rect nothing happens.
  void Set(int x, int y, image::Color c);
  // The index in Pix of the cell holding pixel (x, y) inside Rect.
  int PixOffset(int x, int y) const { return (x - Rect.Min.X) + (y - Rect.Min.Y) / 2 * Stride; }

  std::vector<int32_t> Pix;
  int Stride = 0;
  image::Rectangle Rect;
};

class Display final : public display::Display {
 public:
  // A display of cols x rows cells drawing on the file descriptor out.
  Display(int cols, int rows, int out);

  image::Color At(int x, int y) const override { return p_.At(x, y); }
  image::Rectangle Bounds() const override { return p_.Rect; }
  image::Model ColorModel() const override { return p_.ColorModel(); }
  // Shows the cursor again and erases the screen; the grid is kept.
  base::Status Halt() override;
  // Hides the cursor, erases the screen and writes the grid row by row, each
  // row ending with a newline, all in one write.
  base::Status Refresh() override;
  void Set(int x, int y, image::Color c) override { p_.Set(x, y, c); }
  // Columns and rows in character cells (not pixels: see Bounds).
  image::Point Size() const override { return {w_, h_}; }
  std::string String() const override;

  int Columns() const { return w_; }
  int Rows() const { return h_; }
  const textImage& Grid() const { return p_; }

 private:
  textImage p_;
  int w_;
  int h_;
  int out_;
  std::string frame_;  // the bytes of the last refresh; its capacity is reused
};

// The registry factory: a display over the terminal of standard input, drawing
// on standard output. Reads no attribute of the block.
base::Result<display::DisplayPtr> New(const config::Display& cfg);

// The largest terminal window the console takes, in character cells: far
// beyond any real window, and a grid of a few MiB at most. A terminal that
// reports more fails set-up.
inline constexpr int kMaxColumns = 1000;
inline constexpr int kMaxRows = 1000;

// The same with other descriptors: the terminal check and the window-size query
// go to `in`, the drawing to `out`.
base::Result<std::shared_ptr<Display>> newDisplay(int in, int out);

}  // namespace console
