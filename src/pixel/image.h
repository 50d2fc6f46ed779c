// A packed pixel image: the frame and batch buffer of the panel drivers.
//
// Pixels are numbered row by row (i = x + y * width) with no stride and no row
// alignment, and packed as densely as the format allows so that the bytes can be
// sent to a controller as they are:
//   1 bit      bit 7 - i%8 of byte i/8, most significant bit first
//   n * 8 bits element i of an array of T in native representation
//              (16-bit formats in native byte order; RGB888 as R, G, B)
//   12 bits    RGB444BE: two pixels share three bytes, nibbles high first
// An image is a handle: copies, LimitHeight and Rescale views and RawBuffer all
// designate the same bytes, which live as long as any of them (or, for
// NewImageFromBytes, as long as the caller keeps them).
//
// GetPixel and SetPixel are the fast paths; At and Set are the generic
// drawable-image operations. None of them allocates.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "base/panic.h"
#include "image/image.h"
#include "pixel/color.h"

namespace pixel {

// What the image needs of a pixel type. The five formats of color.h qualify;
// a type with another bit size can be stored in an image too, but reading or
// writing its pixels aborts ("todo: ...") because no layout is defined for it.
template <class T>
concept PixelFormat = std::is_trivially_copyable_v<T> && std::default_initializable<T> &&
    requires(const T t, uint64_t b) {
  { T::BitsPerPixel() } -> std::convertible_to<int>;
  { T::Kind() } -> std::same_as<const image::ColorKind*>;
  { T::FromBits(b) } -> std::same_as<T>;
  { t.Bits() } -> std::same_as<uint64_t>;
};

template <PixelFormat T>
class Image final : public image::Drawable {
 public:
  static constexpr int kBitsPerPixel = T::BitsPerPixel();
  static constexpr int kMaxSide = 32767;

  // An image of zero pixels has no storage; every operation on it is a no-op.
  Image() = default;

  // Bytes of storage for w x h pixels.
  static constexpr size_t StorageLen(int w, int h) {
    return size_t((uint64_t(uint32_t(w)) * uint32_t(h) * kBitsPerPixel + 7) / 8);
  }

  // Queries.
  image::Point Size() const { return {width_, height_}; }
  int Len() const { return int(width_) * int(height_); }
  image::Rectangle Bounds() const override { return {{0, 0}, {width_, height_}}; }
  image::Model ColorModel() const override {
    if constexpr (Format<T>) {
      return ModelOf<T>();
    } else {
      return image::Model(T::Kind(), &convertUnknown);
    }
  }
  T GetPixel(int x, int y) const {
    if (!inside(x, y)) return T{};
    return get(index(x, y));
  }
  image::Color At(int x, int y) const override {
    const T v = GetPixel(x, y);
    return image::Color(T::Kind(), v.Bits());
  }
  // The storage bytes of the current width and height; writes through the
  // view change the image.
  std::span<uint8_t> RawBuffer() const { return {data_, StorageLen(width_, height_)}; }

  // Changes.
  void SetPixel(int x, int y, T c) {
    if (!inside(x, y)) return;
    put(index(x, y), c);
  }
  void Set(int x, int y, image::Color c) override {
    if constexpr (Format<T>) {
      if (!inside(x, y)) return;
      put(index(x, y), FromColor<T>(c));
    }
  }
  void FillSolidColor(T c);
  void Clear() { FillSolidColor(T{}); }

  // Views on the same storage.
  Image LimitHeight(int h) const {
    if (h < 0 || h > height_) base::Panic("Image.LimitHeight: out of bounds");
    Image v = *this;
    v.height_ = int16_t(h);
    return v;
  }
  // The same storage read as w x h pixels. Besides the pixel count, each side
  // must be a possible image side (0 to 32767).
  Image Rescale(int w, int h) const {
    if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide || int64_t(w) * h > int64_t(width_) * height_) {
      base::Panic("Image.Rescale size out of bounds");
    }
    Image v = *this;
    v.width_ = int16_t(w);
    v.height_ = int16_t(h);
    return v;
  }

 private:
  template <PixelFormat U>
  friend Image<U> NewImage(int width, int height);
  template <PixelFormat U>
  friend Image<U> NewImageFromBytes(int width, int height, std::span<uint8_t> data);

  static image::Color convertUnknown(image::Color) noexcept { return image::Color(T::Kind(), T{}.Bits()); }

  bool inside(int x, int y) const { return unsigned(x) < unsigned(width_) && unsigned(y) < unsigned(height_); }
  size_t index(int x, int y) const { return size_t(x) + size_t(y) * size_t(width_); }

  T get(size_t i) const {
    if constexpr (kBitsPerPixel == 1) {
      return T::FromBits((data_[i >> 3] >> (7 - (i & 7))) & 1);
    } else if constexpr (kBitsPerPixel % 8 == 0) {
      static_assert(sizeof(T) * 8 == kBitsPerPixel, "a whole-byte format must be stored as itself");
      T v;
      std::memcpy(&v, data_ + i * sizeof(T), sizeof(T));
      return v;
    } else if constexpr (kBitsPerPixel == 12) {
      const size_t p = size_t((uint64_t(i) * 12) >> 3);
      if ((i & 1) == 0) return T::FromBits(uint64_t(data_[p]) << 4 | data_[p + 1] >> 4);
      return T::FromBits(uint64_t(data_[p] & 0x0F) << 8 | data_[p + 1]);
    } else {
      base::Panic("todo: Image.Get for odd bits per pixel");
    }
  }

  void put(size_t i, T c) {
    if constexpr (kBitsPerPixel == 1) {
      const uint8_t mask = uint8_t(1u << (7 - (i & 7)));
      if (c.Bits() != 0) {
        data_[i >> 3] |= mask;
      } else {
        data_[i >> 3] &= uint8_t(~mask);
      }
    } else if constexpr (kBitsPerPixel % 8 == 0) {
      static_assert(sizeof(T) * 8 == kBitsPerPixel, "a whole-byte format must be stored as itself");
      std::memcpy(data_ + i * sizeof(T), &c, sizeof(T));
    } else if constexpr (kBitsPerPixel == 12) {
      // Only the 12 colour bits are stored; unused top bits never reach the
      // neighbouring pixel's nibble.
      const uint32_t v = uint32_t(c.Bits()) & 0xFFF;
      const size_t p = size_t((uint64_t(i) * 12) >> 3);
      if ((i & 1) == 0) {
        data_[p] = uint8_t(v >> 4);
        data_[p + 1] = uint8_t((data_[p + 1] & 0x0F) | (v & 0xF) << 4);
      } else {
        data_[p] = uint8_t((data_[p] & 0xF0) | v >> 8);
        data_[p + 1] = uint8_t(v & 0xFF);
      }
    } else {
      (void)i;
      (void)c;
      base::Panic("todo: setPixel for odd bits per pixel");
    }
  }

  // Repeats the first `unit` bytes up to `len` bytes by doubling copies.
  static void replicate(uint8_t* p, size_t unit, size_t len) {
    size_t done = unit;
    while (done < len) {
      const size_t n = done < len - done ? done : len - done;
      std::memcpy(p + done, p, n);
      done += n;
    }
  }

  std::shared_ptr<uint8_t[]> store_;  // owner of storage made by NewImage; null for borrowed bytes
  uint8_t* data_ = nullptr;
  int16_t width_ = 0;
  int16_t height_ = 0;
};

template <PixelFormat T>
void Image<T>::FillSolidColor(T c) {
  const size_t n = size_t(Len());
  if (n == 0) return;
  if constexpr (kBitsPerPixel == 1) {
    std::memset(data_, c.Bits() != 0 ? 0xFF : 0x00, StorageLen(width_, height_));
  } else if constexpr (kBitsPerPixel % 8 == 0) {
    std::memcpy(data_, &c, sizeof(T));
    replicate(data_, sizeof(T), n * sizeof(T));
  } else if constexpr (kBitsPerPixel == 12) {
    const uint32_t v = uint32_t(c.Bits()) & 0xFFF;
    const size_t pairs = n / 2;
    if (pairs > 0) {
      data_[0] = uint8_t(v >> 4);
      data_[1] = uint8_t(((v << 4) | (v >> 8)) & 0xFF);
      data_[2] = uint8_t(v & 0xFF);
      replicate(data_, 3, pairs * 3);
    }
    if (n % 2 == 1) put(n - 1, c);
  } else {
    for (size_t i = 0; i < n; ++i) put(i, c);
  }
}

// A zeroed image of width x height pixels (each 0 to 32767).
template <PixelFormat T>
Image<T> NewImage(int width, int height) {
  if (width < 0 || height < 0 || width > Image<T>::kMaxSide || height > Image<T>::kMaxSide) {
    base::Panic("NewImage: width/height out of bounds");
  }
  Image<T> img;
  img.width_ = int16_t(width);
  img.height_ = int16_t(height);
  const size_t len = Image<T>::StorageLen(width, height);
  if (len > 0) {
    img.store_ = std::make_shared<uint8_t[]>(len);  // value-initialised: all zero
    img.data_ = img.store_.get();
  }
  return img;
}

// An image over the caller's bytes, which must hold exactly the storage for
// width x height pixels and must outlive the image and its views.
template <PixelFormat T>
Image<T> NewImageFromBytes(int width, int height, std::span<uint8_t> data) {
  if (width < 0 || height < 0 || width > Image<T>::kMaxSide || height > Image<T>::kMaxSide) {
    base::Panic("NewImageFromBytes: width/height out of bounds");
  }
  if (data.size() != Image<T>::StorageLen(width, height)) base::Panic("NewImageFromBytes: data slice size mismatch");
  Image<T> img;
  img.width_ = int16_t(width);
  img.height_ = int16_t(height);
  img.data_ = data.empty() ? nullptr : data.data();
  return img;
}

extern template class Image<Monochrome>;
extern template class Image<RGB444BE>;
extern template class Image<RGB555>;
extern template class Image<RGB565BE>;
extern template class Image<RGB888>;

}  // namespace pixel
