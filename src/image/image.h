#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

namespace detail {

// Checks the dimensions of a new image and returns the number of elements it
// needs; aborts on negative or unaddressable sizes (misuse by the caller).
size_t pixCount(const Rectangle& r, int channels, size_t elemSize);

// Pixels are read and written as whole colour values; the colour types have
// exactly the layout of one stored pixel.
template <class C, class Elem>
inline C loadPixel(const Elem* p) {
  C c;
  std::memcpy(static_cast<void*>(&c), p, sizeof c);
  return c;
}
template <class C, class Elem>
inline void storePixel(Elem* p, const C& c) {
  std::memcpy(p, static_cast<const void*>(&c), sizeof c);
}

// A picture stored row by row: pixel (x, y) starts at element
// (y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * Channels of Pix. 16-bit
// channels are stored as native uint16_t values.
template <class C, class Elem, int Channels, const Model& M>
class PlanarImage : public Drawable {
  static_assert(sizeof(C) == sizeof(Elem) * Channels, "colour type must have the layout of one pixel");

 public:
  using ColorType = C;
  using Element = Elem;
  static constexpr int kChannels = Channels;

  PlanarImage() = default;
  explicit PlanarImage(Rectangle r)
      : Pix(pixCount(r, Channels, sizeof(Elem)), Elem(0)), Stride(r.Dx() * Channels), Rect(r) {}

  Rectangle Bounds() const final { return Rect; }
  Model ColorModel() const final { return M; }
  Color At(int x, int y) const final {
    if (!Rect.Contains({x, y})) return Transparent;
    return PixelAt(x, y);
  }
  void Set(int x, int y, Color c) final {
    if (!Rect.Contains({x, y})) return;
    SetPixel(x, y, C::FromBits(M.Convert(c).Bits()));
  }

  size_t PixOffset(int x, int y) const {
    return size_t(y - Rect.Min.Y) * size_t(Stride) + size_t(x - Rect.Min.X) * Channels;
  }
  // Typed access without the colour model; the point must lie inside Rect for
  // SetPixel, and PixelAt gives the zero colour outside.
  C PixelAt(int x, int y) const {
    if (!Rect.Contains({x, y})) return C{};
    return loadPixel<C>(&Pix[PixOffset(x, y)]);
  }
  void SetPixel(int x, int y, C c) {
    if (!Rect.Contains({x, y})) return;
    storePixel(&Pix[PixOffset(x, y)], c);
  }

  std::vector<Elem> Pix;
  int Stride = 0;
  Rectangle Rect;
};

}  // namespace detail

// Premultiplied 8-bit RGBA: R, G, B, A bytes per pixel.
class RGBA final : public detail::PlanarImage<RGBAColor, uint8_t, 4, RGBAModel> {
  using PlanarImage::PlanarImage;
};
// Premultiplied 16-bit RGBA.
class RGBA64 final : public detail::PlanarImage<RGBA64Color, uint16_t, 4, RGBA64Model> {
  using PlanarImage::PlanarImage;
};
// Non-premultiplied 8-bit RGBA.
class NRGBA final : public detail::PlanarImage<NRGBAColor, uint8_t, 4, NRGBAModel> {
  using PlanarImage::PlanarImage;
};
// Non-premultiplied 16-bit RGBA.
class NRGBA64 final : public detail::PlanarImage<NRGBA64Color, uint16_t, 4, NRGBA64Model> {
  using PlanarImage::PlanarImage;
};
// 8-bit grey.
class Gray final : public detail::PlanarImage<GrayColor, uint8_t, 1, GrayModel> {
  using PlanarImage::PlanarImage;
};
// 16-bit grey.
class Gray16 final : public detail::PlanarImage<Gray16Color, uint16_t, 1, Gray16Model> {
  using PlanarImage::PlanarImage;
};

// One byte per pixel indexing Palette. An index beyond the palette reads as
// transparent black.
class Paletted final : public Drawable {
 public:
  Paletted() = default;
  Paletted(Rectangle r, std::vector<Color> palette);

  Rectangle Bounds() const override { return Rect; }
  // The model of the palette's colour type when every entry has the same
  // standard type, otherwise RGBA64Model.
  Model ColorModel() const override;
  Color At(int x, int y) const override;
  // Stores the index of the palette entry nearest to c (sum of squared
  // differences of the premultiplied channels; the first of equals).
  void Set(int x, int y, Color c) override;

  size_t PixOffset(int x, int y) const { return size_t(y - Rect.Min.Y) * size_t(Stride) + size_t(x - Rect.Min.X); }
  uint8_t ColorIndexAt(int x, int y) const { return Rect.Contains({x, y}) ? Pix[PixOffset(x, y)] : 0; }
  void SetColorIndex(int x, int y, uint8_t i) {
    if (Rect.Contains({x, y})) Pix[PixOffset(x, y)] = i;
  }
  // The palette entry for an index, transparent black beyond the palette.
  Color Entry(unsigned i) const { return i < Palette.size() ? Palette[i] : Transparent; }
  // Index of the nearest palette entry (0 for an empty palette).
  unsigned Index(Color c) const;

  std::vector<uint8_t> Pix;
  int Stride = 0;
  Rectangle Rect;
  std::vector<Color> Palette;
};

// The model of a standard colour kind, or nullptr for any other kind.
const Model* StandardModel(const ColorKind* kind);

}  // namespace image
