// A cover's destination for the tests of the cover fetchers: 32x32 in colour,
// keeping the last cover it was given and how many it took.
#pragma once

#include <memory>
#include <utility>

#include "image/image.h"
#include "visual/visual.h"

namespace frontendtest {

struct Target : visual::CoverTarget {
  image::Point Size() const override { return {32, 32}; }
  bool Mono() const override { return false; }
  void Take(std::shared_ptr<const image::RGBA> cover) override {
    got = std::move(cover);
    ++takes;
  }
  std::shared_ptr<const image::RGBA> got;
  int takes = 0;
};

}  // namespace frontendtest
