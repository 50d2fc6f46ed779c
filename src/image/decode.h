// Decoding of PNG, JPEG and GIF pictures, chosen by the leading bytes of the
// data (the file name plays no part).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "image/image.h"

namespace image {

// Pictures with more pixels than this are refused before any memory is
// allocated for them.
inline constexpr int64_t MaxPixels = int64_t(64) << 20;

struct Decoded {
  std::unique_ptr<Image> Picture;
  // "png", "jpeg" or "gif".
  std::string Format;
};

// Decodes the picture that the data holds, keeping the file's precision:
//   PNG: palettes as Paletted (tRNS alpha kept), grey as Gray or Gray16, grey
//        and RGB with tRNS or an alpha channel as NRGBA or NRGBA64, opaque RGB
//        as RGBA or RGBA64; bit depths below 8 are widened, interlacing undone;
//   JPEG: grey as Gray, colour (YCbCr, RGB, CMYK, YCCK) as opaque RGBA;
//   GIF:  the first frame as Paletted, its transparent index transparent, its
//         bounds the frame's place on the logical screen.
// Damaged or truncated data is an error ("png: ...", "jpeg: ...", "gif: ...",
// "unexpected EOF" for data that ends early); other data is the error
// "image: unknown format".
base::Result<Decoded> Decode(std::span<const uint8_t> data);

// The same, reading from a file descriptor (which is left open). A read error
// is returned as a SyscallError for "read".
base::Result<Decoded> Decode(int fd);

}  // namespace image
