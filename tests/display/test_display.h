// Small displays for the display framework tests.
#pragma once

#include <string>
#include <vector>

#include "display/display.h"
#include "image/image.h"

namespace testdisplay {

// A plain display: a 4 x 2 grey frame, no picture drawing of its own.
class Plain : public display::Display {
 public:
  // Pixel reads and writes go to a Gray frame over Rect(0, 0, 4, 2), and Size returns the same 4 x
  // 2, so both describe one area.
  explicit Plain(std::string tag = "plain") : tag(std::move(tag)), frame(image::Rect(0, 0, 4, 2)) {}
  image::Color At(int x, int y) const override { return frame.At(x, y); }
  image::Rectangle Bounds() const override { return frame.Bounds(); }
  image::Model ColorModel() const override { return image::GrayModel; }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override { return {}; }
  void Set(int x, int y, image::Color c) override {
    // Counts every call, including points outside the 4 x 2 frame, so a test sees how many writes
    // were forwarded, not how many landed.
    sets++;
    frame.Set(x, y, c);
  }
  image::Point Size() const override { return {4, 2}; }
  std::string String() const override { return tag; }

  std::string tag;
  image::Gray frame;
  int sets = 0;
  // What the picture-drawing operations were called with.
  std::vector<std::string> calls;
  // Address of the last image handed to a drawing call; it is not owned and is only meaningful
  // while the caller's image still exists.
  const image::Image* drawn = nullptr;
};

// Offers DrawImage; fails with `fail` when it is set.
class WithDrawImage : public Plain, public display::imageDrawer {
 public:
  base::Status DrawImage(const image::Image& img) override {
    // The call and the image are recorded before `fail` is checked, so a failing call still shows
    // up in `calls` and `drawn`; an empty `fail` means success.
    calls.push_back("DrawImage");
    drawn = &img;
    if (!fail.empty()) return base::Fail(base::New(fail));
    return {};
  }
  std::string fail;
};

// Like WithDrawImage, but the recorded entry carries the target point, e.g. a call at (2, 1)
// appends "DrawImageAt(2,1)".
class WithDrawImageAt : public Plain, public display::imageDrawerAt {
 public:
  base::Status DrawImageAt(int x, int y, const image::Image& img) override {
    calls.push_back("DrawImageAt(" + std::to_string(x) + "," + std::to_string(y) + ")");
    drawn = &img;
    if (!fail.empty()) return base::Fail(base::New(fail));
    return {};
  }
  std::string fail;
};

// Offers both drawing operations and never fails, so `calls` alone shows which one the caller
// picked.
class WithBoth : public Plain, public display::imageDrawer, public display::imageDrawerAt {
 public:
  base::Status DrawImage(const image::Image& img) override {
    calls.push_back("DrawImage");
    drawn = &img;
    return {};
  }
  base::Status DrawImageAt(int x, int y, const image::Image& img) override {
    calls.push_back("DrawImageAt(" + std::to_string(x) + "," + std::to_string(y) + ")");
    drawn = &img;
    return {};
  }
};

}  // namespace testdisplay
