#pragma once

#include "image/color.h"
#include "image/geom.h"

namespace image {

// A rectangle of colours. At outside Bounds reads as transparent black (or the
// image's documented background).
class Image {
 public:
  virtual ~Image() = default;
  virtual Rectangle Bounds() const = 0;
  virtual Model ColorModel() const = 0;
  virtual Color At(int x, int y) const = 0;
};

// An image whose pixels can be changed one by one.
class Drawable : public Image {
 public:
  virtual void Set(int x, int y, Color c) = 0;
};

}  // namespace image
