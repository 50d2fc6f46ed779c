// An image of no concrete type, reading through a concrete one: tests draw it
// to compare the fast paths for decoded pictures with the plain At loop.
#pragma once

#include "image/image.h"

namespace testimage {

class Wrapped : public image::Image {
 public:
  explicit Wrapped(const image::Image& in) : in_(in) {}
  image::Rectangle Bounds() const override { return in_.Bounds(); }
  image::Model ColorModel() const override { return in_.ColorModel(); }
  image::Color At(int x, int y) const override { return in_.At(x, y); }

 private:
  const image::Image& in_;
};

}  // namespace testimage
