// Pictures made by the tests themselves, of any size, with libpng and
// libjpeg: large and hostile inputs are generated, not kept in the tree.
#pragma once

#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace generate {

using Bytes = std::vector<uint8_t>;
// Fills row y of the picture (as many bytes as one row of the format holds).
using RowFn = std::function<void(uint32_t y, uint8_t* row)>;

// A PNG of the colour type and bit depth given, interlaced (Adam7) or not.
inline Bytes PNG(uint32_t w, uint32_t h, int colorType, int bitDepth, bool interlaced, const RowFn& fill) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr) std::abort();
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    for (int i = 0; i < 256; i++) palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
    png_set_PLTE(png, info, palette, 1 << bitDepth);
  }
  png_write_info(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; p++) {
    for (uint32_t y = 0; y < h; y++) {
      fill(y, row.data());
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A JPEG with 1 (grey) or 3 (RGB, stored as YCbCr 4:2:0) components,
// baseline or progressive.
inline Bytes JPEG(uint32_t w, uint32_t h, int components, bool progressive, const RowFn& fill) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(components));
  while (c.next_scanline < c.image_height) {
    fill(c.next_scanline, row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// Row fillers: every byte the same, or a pattern that differs from pixel to
// pixel (so that any misplaced pixel shows).
inline RowFn Constant(size_t rowBytes, uint8_t value) {
  return [rowBytes, value](uint32_t, uint8_t* row) { std::fill(row, row + rowBytes, value); };
}
inline RowFn Noise(size_t rowBytes) {
  return [rowBytes](uint32_t y, uint8_t* row) {
    for (size_t i = 0; i < rowBytes; i++) row[i] = uint8_t((i * 131 + y * 71 + (i * y) % 97) ^ (i >> 3));
  };
}

}  // namespace generate
