// Displays for the visuals' tests: a canvas of pixels in memory that counts
// what it is given, and the helpers that make and drive visuals on it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "display/display.h"
#include "display/registry.h"
#include "image/image.h"
#include "pixel/color.h"
#include "pixel/vertical.h"
#include "visual/visual.h"

namespace visual {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Settings = std::map<std::string, std::string>;

// A display of w x h pixels, monochrome or 8-bit colour, counting its Sets.
class Canvas : public display::Display {
 public:
  // bits: monochrome in the SSD1306's model (pixel::BitModel).
  Canvas(int w, int h, bool mono, bool bits = false) : mono(mono), bits(bits), img(image::Rect(0, 0, w, h)) {}
  image::Color At(int x, int y) const override { return img.At(x, y); }
  image::Rectangle Bounds() const override { return img.Bounds(); }
  image::Model ColorModel() const override {
    if (!mono) return image::RGBAModel;
    return bits ? pixel::BitModel : pixel::MonochromeModel;
  }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override { return {}; }
  void Set(int x, int y, image::Color c) override {
    ++sets;
    // Every colour a monochrome panel gets must be one of its own.
    if (mono && c.Kind() != ColorModel().Kind()) ++foreign;
    img.Set(x, y, c);
  }
  image::Point Size() const override { return img.Bounds().Size(); }
  std::string String() const override { return "canvas"; }

  bool Lit(int x, int y) const { return img.PixelAt(x, y).R >= 128; }
  // Row y as '#' for lit and '.' for dark pixels.
  std::string Row(int y) const {
    std::string s;
    for (int x = 0; x < img.Bounds().Dx(); ++x) s += Lit(x, y) ? '#' : '.';
    return s;
  }
  std::set<uint8_t> Levels() const {
    std::set<uint8_t> l;
    for (size_t i = 0; i < img.Pix.size(); i += 4) l.insert(img.Pix[i]);
    return l;
  }

  bool mono, bits;
  image::RGBA img;
  int sets = 0, foreign = 0;
};

// A colour display that draws whole pictures at a place.
class Picturing : public Canvas, public display::imageDrawerAt {
 public:
  using Canvas::Canvas;
  base::Status DrawImageAt(int x, int y, const image::Image& src) override {
    ++pictures;
    const image::Rectangle b = src.Bounds();
    placed = image::Rect(x, y, x + b.Dx(), y + b.Dy());
    for (int j = b.Min.Y; j < b.Max.Y; ++j) {
      for (int i = b.Min.X; i < b.Max.X; ++i) img.Set(x + i - b.Min.X, y + j - b.Min.Y, src.At(i, j));
    }
    return {};
  }
  int pictures = 0;
  image::Rectangle placed;  // where the last picture went
};

template <class D>
std::shared_ptr<D> install(const std::string& name, std::shared_ptr<D> d) {
  display::instances().Set(name, d);
  return d;
}

inline base::Result<VisualPtr> make(const std::string& type, Settings s) {
  config::Visual v;
  v.Name = "v";
  v.Type = type;
  v.Config = std::move(s);
  return New(v);
}

inline VisualPtr must(const std::string& type, Settings s) {
  auto v = make(type, std::move(s));
  if (!v) ADD_FAILURE() << v.error().Message();
  return v ? std::move(*v) : nullptr;
}

struct At {
  player::State state;
  Clock::time_point now{seconds(1000)};
  std::chrono::system_clock::time_point wall{};
  Context ctx() const { return Context{state, now, wall}; }
};

inline player::State song(const char* title) {
  player::State s;
  s.connected = true;
  s.state = player::PlayState::Play;
  s.song.title = title;
  s.at = Clock::time_point(seconds(1000));
  s.duration = milliseconds(100'000);
  return s;
}

inline std::string pixels(const Canvas& d) {
  std::string s;
  for (int y = 0; y < d.img.Bounds().Dy(); ++y) s += d.Row(y) + "\n";
  return s;
}

}  // namespace visual
