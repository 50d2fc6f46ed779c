// The surface draws only what changed since the last frame, yet the glass
// must end up exactly as if every frame were drawn whole, pixel by pixel
// through the windows: checked over sequences of frames on odd sizes and on
// windows cut off at every edge, nested or not, for the pixel path and the
// picture path.
#include "visual/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/virtual/virtual.h"
#include "image/image.h"
#include "pixel/color.h"

namespace visual {
namespace {

// A panel of w x h pixels that counts its Sets; with `pictures`, it also
// draws pictures at a place and remembers the last one's rectangle.
class Panel : public display::Display, public display::imageDrawerAt {
 public:
  Panel(int w, int h, bool mono) : mono_(mono), img(image::Rect(0, 0, w, h)) {
    // Never drawn: a colour no frame gives.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) img.Set(x, y, image::RGBAColor{1, 2, 3, 4});
    }
  }
  image::Color At(int x, int y) const override { return img.At(x, y); }
  image::Rectangle Bounds() const override { return img.Bounds(); }
  image::Model ColorModel() const override { return mono_ ? pixel::MonochromeModel : image::RGBAModel; }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override { return {}; }
  void Set(int x, int y, image::Color c) override {
    ++sets;
    if (img.Bounds().Contains({x, y})) {
      ++landed;
    } else {
      ++outside;
    }
    img.Set(x, y, c);
  }
  image::Point Size() const override { return img.Bounds().Size(); }
  std::string String() const override { return "panel"; }

  base::Status DrawImageAt(int x, int y, const image::Image& src) override {
    const image::Rectangle b = src.Bounds();
    placed = image::Rect(x, y, x + b.Dx(), y + b.Dy());
    if (!placed.In(img.Bounds())) ++outside;
    for (int j = b.Min.Y; j < b.Max.Y; ++j) {
      for (int i = b.Min.X; i < b.Max.X; ++i) img.Set(x + i - b.Min.X, y + j - b.Min.Y, src.At(i, j));
    }
    return {};
  }

  bool mono_;
  image::RGBA img;
  int sets = 0, landed = 0, outside = 0;  // Sets: all, on the panel, off it
  image::Rectangle placed;
};

// The same panel without the picture path.
class PixelPanel : public display::Display {
 public:
  PixelPanel(int w, int h, bool mono) : p(w, h, mono) {}
  image::Color At(int x, int y) const override { return p.At(x, y); }
  image::Rectangle Bounds() const override { return p.Bounds(); }
  image::Model ColorModel() const override { return p.ColorModel(); }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override { return {}; }
  void Set(int x, int y, image::Color c) override { p.Set(x, y, c); }
  image::Point Size() const override { return p.Size(); }
  std::string String() const override { return "pixels"; }
  Panel p;
};

struct Case {
  const char* name;
  int w, h;                               // the panel
  bool mono, pictures;                    // its kind
  std::vector<image::Rectangle> windows;  // from the panel inwards
};

// A panel of the case's kind and the innermost window onto it (or the panel).
struct Stack {
  std::shared_ptr<display::Display> root;
  Panel* panel;
  std::shared_ptr<display::Display> top;

  explicit Stack(const Case& c) {
    if (c.pictures) {
      auto p = std::make_shared<Panel>(c.w, c.h, c.mono);
      panel = p.get();
      root = p;
    } else {
      auto p = std::make_shared<PixelPanel>(c.w, c.h, c.mono);
      panel = &p->p;
      root = p;
    }
    top = root;
    for (const image::Rectangle& r : c.windows) top = std::make_shared<virtual_::Split>(top, r);
  }
};

// White on black: coverage v is grey v, or lit from 128 on a monochrome panel.
image::Color colorOf(uint8_t v, bool mono) {
  if (mono) return pixel::Monochrome(v >= 128 ? 1 : 0);
  return image::RGBAColor{v, v, v, 255};
}

// r grown to hold the pixel (x, y).
image::Rectangle grow(const image::Rectangle& r, int x, int y) {
  if (r.Empty()) return image::Rect(x, y, x + 1, y + 1);
  return image::Rect(std::min(r.Min.X, x), std::min(r.Min.Y, y), std::max(r.Max.X, x + 1), std::max(r.Max.Y, y + 1));
}

// The next frame of a sequence that changes little, much, nothing or all of it.
void step(std::vector<uint8_t>& cov, int w, int h, uint32_t& seed, int k) {
  const auto rnd = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  const auto fill = [&](int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y) std::fill_n(cov.begin() + y * w + x0, x1 - x0, v);
  };
  switch (k % 7) {
    case 0: break;  // the same frame again
    case 1:         // two pixels anywhere
      cov[size_t(rnd(w * h))] = uint8_t(rnd(256));
      cov[size_t(rnd(w * h))] = uint8_t(rnd(256));
      break;
    case 2: fill(0, 0, 1, h, uint8_t(rnd(256))); break;      // the left column
    case 3: fill(w - 1, 0, w, h, uint8_t(rnd(256))); break;  // the right column
    case 4: fill(0, h - 1, w, h, uint8_t(rnd(256))); break;  // the bottom row
    case 5: {                                                // a box anywhere
      const int x0 = rnd(w), y0 = rnd(h);
      fill(x0, y0, x0 + 1 + rnd(w - x0), y0 + 1 + rnd(h - y0), uint8_t(rnd(256)));
      break;
    }
    default:
      for (uint8_t& v : cov) v = uint8_t(rnd(256));  // everything
  }
}

TEST(SurfaceTest, WhatChangedDrawnTheSameAsWholeFrames) {
  const std::vector<Case> cases = {
      {"pixels, no window, odd size", 7, 5, false, false, {}},
      {"pictures, no window, odd size", 7, 5, false, true, {}},
      {"monochrome, no window", 9, 3, true, false, {}},
      {"pixels, window inside", 13, 9, false, false, {image::Rect(2, 1, 9, 8)}},
      {"pictures, window inside", 13, 9, false, true, {image::Rect(2, 1, 9, 8)}},
      {"pixels, window past the top left", 13, 9, false, false, {image::Rect(-3, -2, 8, 5)}},
      {"pictures, window past the top left", 13, 9, false, true, {image::Rect(-3, -2, 8, 5)}},
      {"pixels, window past the bottom right", 13, 9, false, false, {image::Rect(6, 4, 17, 12)}},
      {"pictures, window past the bottom right", 13, 9, false, true, {image::Rect(6, 4, 17, 12)}},
      {"monochrome, window past the right", 13, 9, true, false, {image::Rect(8, 2, 19, 7)}},
      {"pictures, nested windows", 16, 10, false, true, {image::Rect(1, 1, 15, 9), image::Rect(-2, 3, 9, 12)}},
      {"pixels, nested windows", 16, 10, false, false, {image::Rect(1, 1, 15, 9), image::Rect(-2, 3, 9, 12)}},
      {"monochrome, nested windows", 16, 10, true, false, {image::Rect(3, 0, 12, 10), image::Rect(2, -1, 20, 5)}},
      {"pictures, one column shows", 16, 10, false, true, {image::Rect(15, 0, 20, 10)}},
      {"pictures, wide window past the left", 37, 6, false, true, {image::Rect(-5, 1, 34, 6)}},
      {"monochrome, wide window past the right", 37, 6, true, false, {image::Rect(3, 0, 41, 5)}},
      {"pictures, window off the panel", 16, 10, false, true, {image::Rect(20, 20, 25, 23)}},
      {"pixels, window off the panel", 16, 10, false, false, {image::Rect(20, 20, 25, 23)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack fast(c), whole(c), told(c);
    Surface s(*fast.top, RGB{255, 255, 255}, RGB{});
    Surface hinted(*told.top, RGB{255, 255, 255}, RGB{});  // told where the frame may differ
    const int w = s.Size().X, h = s.Size().Y;
    ASSERT_GT(w * h, 0);
    std::vector<uint8_t> cov(size_t(w * h), 0), last;
    uint32_t seed = 7;
    int visible = 0;  // the frame's pixels that show
    for (int k = 0; k < 60; ++k) {
      SCOPED_TRACE(k);
      if (k > 0) step(cov, w, h, seed, k);
      // The whole frame, pixel by pixel through the windows; what changed
      // and shows is noted on the way.
      int shown = 0;
      image::Rectangle box, any;  // what changed and shows; what changed
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y * w + x);
          const int before = whole.panel->landed;
          whole.top->Set(x, y, colorOf(cov[i], c.mono));
          if (k > 0 && last[i] == cov[i]) continue;
          any = grow(any, x, y);
          if (whole.panel->landed == before) continue;
          ++shown;
          box = box.Empty() ? image::Rect(x, y, x + 1, y + 1)
                            : image::Rect(std::min(box.Min.X, x), std::min(box.Min.Y, y), std::max(box.Max.X, x + 1),
                                          std::max(box.Max.Y, y + 1));
        }
      }
      if (k == 0) visible = shown;
      const int sets = fast.panel->sets;
      fast.panel->placed = {};
      EXPECT_EQ(s.Put(cov, {0, 0}), shown > 0);
      EXPECT_EQ(fast.panel->img.Pix, whole.panel->img.Pix);
      EXPECT_EQ(fast.panel->outside, 0);
      // Told a little more than what changed (or nothing when nothing did).
      const image::Rectangle area =
          any.Empty() ? any : image::Rect(any.Min.X - k % 2, any.Min.Y, any.Max.X, any.Max.Y + k % 3);
      EXPECT_EQ(hinted.Put(cov, {0, 0}, area), shown > 0);
      EXPECT_EQ(told.panel->img.Pix, whole.panel->img.Pix);
      if (c.pictures) {
        EXPECT_EQ(fast.panel->sets, 0);
        // Exactly the box of what changed and shows, on the panel.
        image::Point at{};
        for (const image::Rectangle& r : c.windows) at = at + r.Min;
        EXPECT_EQ(fast.panel->placed, shown > 0 ? box.Add(at) : image::Rectangle{});
      } else {
        EXPECT_EQ(fast.panel->sets - sets, shown);
      }
      last = cov;
    }
    // Invalidated, the next frame is drawn whole even though it is the same.
    s.Invalidate();
    const int sets = fast.panel->sets;
    fast.panel->placed = {};
    (void)s.Put(cov, {0, 0});
    EXPECT_EQ(fast.panel->img.Pix, whole.panel->img.Pix);
    if (!c.pictures) {
      EXPECT_EQ(fast.panel->sets - sets, visible);
    }
  }
}

// A frame put with a shift lands moved on the panel, clipped to the window,
// and is drawn whole when the shift differs from the last frame's even though
// its coverage is the same; at the same shift again only what changed is.
TEST(SurfaceTest, AShiftMovesTheFrameWithinItsWindow) {
  const image::Rectangle window = image::Rect(2, 1, 8, 7);  // on a 10 x 8 panel
  const std::vector<Case> cases = {
      {"pixels", 10, 8, false, false, {window}},
      {"pictures", 10, 8, false, true, {window}},
      {"monochrome", 10, 8, true, false, {window}},
  };
  struct Move {
    image::Point shift;
    bool changes;  // one pixel of the frame changes before it is put
  };
  const std::vector<Move> moves = {{{0, 0}, false}, {{1, -1}, false}, {{1, -1}, true}, {{-2, 2}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack st(c);
    Surface s(*st.top, RGB{255, 255, 255}, RGB{});
    const int w = s.Size().X, h = s.Size().Y;
    std::vector<uint8_t> cov(size_t(w * h));
    for (size_t i = 0; i < cov.size(); ++i) cov[i] = uint8_t(i * 37 % 256);
    const image::RGBA untouched = st.panel->img;
    for (const Move& m : moves) {
      SCOPED_TRACE(testing::Message() << "shift " << m.shift.X << "," << m.shift.Y << (m.changes ? " changed" : ""));
      if (m.changes) {
        cov[size_t(2 * w + 3)] = 255 - cov[size_t(2 * w + 3)];
      } else {
        st.panel->img = untouched;  // cleared, as the caller does before a move
      }
      const int sets = st.panel->sets;
      EXPECT_TRUE(s.Put(cov, m.shift));
      if (m.changes && !c.pictures) {
        EXPECT_EQ(st.panel->sets - sets, 1);
      }
      EXPECT_EQ(st.panel->outside, 0);
      // Each frame pixel at its place moved, where the window shows it.
      image::RGBA want = untouched;
      for (int fy = 0; fy < h; ++fy) {
        for (int fx = 0; fx < w; ++fx) {
          const image::Point at = window.Min + m.shift + image::Point{fx, fy};
          if (window.Contains(at)) want.Set(at.X, at.Y, colorOf(cov[size_t(fy * w + fx)], c.mono));
        }
      }
      EXPECT_EQ(st.panel->img.Pix, want.Pix);
    }
  }
}

}  // namespace
}  // namespace visual
