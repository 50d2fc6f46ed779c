// Pictures of every decoded type, filled with seeded random content that
// crosses the 1-bit thresholds often, for the tests that compare a fast path
// with the generic Set/At compositing.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"

namespace testpic {

// An image of no concrete type: read through At only.
class Opaque final : public image::Image {
 public:
  explicit Opaque(image::RGBA inner) : inner_(std::move(inner)) {}
  image::Rectangle Bounds() const override { return inner_.Bounds(); }
  image::Model ColorModel() const override { return inner_.ColorModel(); }
  image::Color At(int x, int y) const override { return inner_.At(x, y); }

 private:
  image::RGBA inner_;
};

struct Picture {
  std::string name;
  std::unique_ptr<image::Image> img;
};

// Every source type over r.
inline std::vector<Picture> All(image::Rectangle r, unsigned seed = 7) {
  std::mt19937 rng(seed);
  // Channel values cluster around the thresholds (0x80 of 8 bits, 384 of a sum).
  auto byte = [&] { return uint8_t(rng() % 4 == 0 ? 0x7E + rng() % 4 : rng()); };
  auto wide = [&] { return uint16_t(rng() % 4 == 0 ? 0x7FFE + rng() % 4 : rng()); };
  std::vector<Picture> out;

  auto nrgba = std::make_unique<image::NRGBA>(r);
  auto rgba = std::make_unique<image::RGBA>(r);
  auto gray = std::make_unique<image::Gray>(r);
  auto nrgba64 = std::make_unique<image::NRGBA64>(r);
  auto rgba64 = std::make_unique<image::RGBA64>(r);
  auto gray16 = std::make_unique<image::Gray16>(r);
  std::vector<image::Color> palette;
  for (int i = 0; i < 40; i++) palette.push_back(image::NRGBAColor{byte(), byte(), byte(), byte()});
  auto paletted = std::make_unique<image::Paletted>(r, palette);
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    for (int x = r.Min.X; x < r.Max.X; x++) {
      nrgba->Set(x, y, image::NRGBAColor{byte(), byte(), byte(), byte()});
      const uint8_t a = byte();
      rgba->Set(x, y,
                image::RGBAColor{uint8_t(byte() % (a + 1)), uint8_t(byte() % (a + 1)), uint8_t(byte() % (a + 1)), a});
      gray->Set(x, y, image::GrayColor{byte()});
      nrgba64->Set(x, y, image::NRGBA64Color{wide(), wide(), wide(), wide()});
      const uint16_t a16 = wide();
      rgba64->Set(x, y,
                  image::RGBA64Color{uint16_t(wide() % (a16 + 1)), uint16_t(wide() % (a16 + 1)),
                                     uint16_t(wide() % (a16 + 1)), a16});
      gray16->Set(x, y, image::Gray16Color{wide()});
      paletted->SetColorIndex(x, y, uint8_t(rng() % 48));  // some beyond the palette
    }
  }
  auto opaque = std::make_unique<Opaque>(*rgba);
  out.push_back({"NRGBA", std::move(nrgba)});
  out.push_back({"RGBA", std::move(rgba)});
  out.push_back({"Gray", std::move(gray)});
  out.push_back({"NRGBA64", std::move(nrgba64)});
  out.push_back({"RGBA64", std::move(rgba64)});
  out.push_back({"Gray16", std::move(gray16)});
  out.push_back({"Paletted", std::move(paletted)});
  out.push_back({"other", std::move(opaque)});
  return out;
}

}  // namespace testpic
