// Decoding of PNG, JPEG and GIF pictures, chosen by the leading bytes of the
// data (the file name plays no part).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "image/image.h"

namespace image {

// What one decode keeps and what it may use.
struct Limits {
  // The part of the picture that is wanted, in the picture's own coordinates.
  // Only pixels inside it are kept: rows below it are not read at all (except
  // where the format stores the picture in passes or scans that must all be
  // read), columns beside it are decoded as little as the format allows. What
  // is kept equals the same part of the whole picture decoded, pixel for pixel.
  Rectangle Keep{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
  // The most memory the decode may take at once, in bytes: the kept pixels and
  // the format libraries' working memory together. A picture that needs more
  // is refused before its pixels are allocated (a progressive JPEG holds
  // every coefficient of the whole picture while it is decoded).
  size_t MaxBytes = size_t(24) << 20;
  // The size the picture is wanted at, when it is wanted whole (Keep left
  // as it is): a JPEG is then decoded at 1/2, 1/4 or 1/8 of its size, the
  // smallest that still covers Fit on both sides, and Full and the picture
  // are in those pixels. Zero: the picture's own size.
  Point Fit{};
};

struct Decoded {
  std::unique_ptr<Image> Picture;
  // "png", "jpeg" or "gif".
  std::string Format;
  // The whole picture's bounds as the file gives them; Picture's bounds are
  // these cut to Limits::Keep (the zero rectangle when nothing is kept).
  Rectangle Full;
};

// Decodes the picture that the data holds, keeping the file's precision:
//   PNG: palettes as Paletted (tRNS alpha kept), grey as Gray or Gray16, grey
//        and RGB with tRNS or an alpha channel as NRGBA or NRGBA64, opaque RGB
//        as RGBA or RGBA64; bit depths below 8 are widened, interlacing undone;
//   JPEG: grey as Gray, colour (YCbCr, RGB, CMYK, YCCK) as opaque RGBA;
//   GIF:  the first frame as Paletted, its transparent index transparent, its
//         bounds the frame's place on the logical screen.
// Damaged or truncated data is an error ("png: ...", "jpeg: ...", "gif: ...",
// "unexpected EOF" for data that ends early) as far as it is read; other data
// is the error "image: unknown format". A picture that needs more memory than
// limits.MaxBytes is the error "<format>: picture of W x H pixels needs more
// than N bytes to decode".
base::Result<Decoded> Decode(std::span<const uint8_t> data, const Limits& limits = {});

// The same, reading from a file descriptor (which is left open). A read error
// is returned as a SyscallError for "read".
base::Result<Decoded> Decode(int fd, const Limits& limits = {});

}  // namespace image
