// PNG through libpng. libpng reports errors by longjmp; every setjmp lives in
// a small function below whose frame holds nothing with a destructor, and the
// callbacks that may longjmp (read, error) hold nothing either.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "image/decode_internal.h"

namespace image::detail {

std::atomic<size_t> pngLargestRequest{0};

namespace {

struct PngIO {
  Source* src;
  char message[200];
};

void pngError(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIO*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", msg);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng allocates through these: no single request may pass the bound, so a
// chunk that merely claims a huge length cannot reserve memory for it.
png_voidp pngMalloc(png_structp, png_alloc_size_t size) {
  size_t seen = pngLargestRequest.load(std::memory_order_relaxed);
  while (size > seen && !pngLargestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (size > kMaxPNGAllocation) return nullptr;
  return std::malloc(size);
}

void pngFree(png_structp, png_voidp p) { std::free(p); }

// Ancillary chunks the decoder has no use for and that carry data of any
// length: skipped unread instead of kept.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0tIME";

void pngRead(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<PngIO*>(png_get_io_ptr(png));
  if (io->src->ReadFull(data, length) != length) png_error(png, "unexpected EOF");
}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  bool trns = false;
};

bool readHeader(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &interlace, nullptr, nullptr);
  h->trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

enum class Target { Paletted, Gray, Gray16, RGBA, RGBA64, NRGBA, NRGBA64 };

// Sets the transforms that turn the file's rows into the layout of the image
// type chosen for it (see DecodePNG) and reports the bytes per row and the number of interlace passes.
bool setTransforms(png_structp png, png_infop info, const Header* h, size_t* rowBytes, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  switch (h->colorType) {
    case PNG_COLOR_TYPE_PALETTE: png_set_packing(png); break;
    case PNG_COLOR_TYPE_GRAY:
      if (h->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (h->trns) {
        png_set_tRNS_to_alpha(png);
        png_set_gray_to_rgb(png);
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: png_set_gray_to_rgb(png); break;
    case PNG_COLOR_TYPE_RGB:
      if (h->trns) {
        png_set_tRNS_to_alpha(png);
      } else {
        png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
      }
      break;
    default: break;
  }
  if (h->bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRows(png_structp png, uint8_t* base, size_t strideBytes, png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int p = 0; p < passes; p++) {
    for (png_uint_32 y = 0; y < height; y++) png_read_row(png, base + size_t(y) * strideBytes, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

base::Error pngFail(const PngIO& io) { return base::New(std::string("png: ") + io.message); }

template <class Img>
std::unique_ptr<Img> makeImage(const Header& h) {
  return std::make_unique<Img>(Rect(0, 0, int(h.width), int(h.height)));
}

}  // namespace

base::Result<Decoded> DecodePNG(Source& src) {
  PngIO io{&src, "unknown error"};
  PngHandles hs;
  hs.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning, nullptr, pngMalloc, pngFree);
  if (hs.png == nullptr) return base::Fail(base::New("png: out of memory"));
  hs.info = png_create_info_struct(hs.png);
  if (hs.info == nullptr) return base::Fail(base::New("png: out of memory"));
  png_set_read_fn(hs.png, &io, pngRead);
  png_set_keep_unknown_chunks(hs.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
  png_set_chunk_malloc_max(hs.png, kMaxPNGAllocation);

  Header h;
  if (!readHeader(hs.png, hs.info, &h)) return base::Fail(pngFail(io));
  if (int64_t(h.width) * int64_t(h.height) > MaxPixels) return base::Fail(TooLarge("png", h.width, h.height));

  const bool wide = h.bitDepth == 16;
  const bool alpha = h.trns || (h.colorType & PNG_COLOR_MASK_ALPHA) != 0;
  Target t;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    t = Target::Paletted;
  } else if (h.colorType == PNG_COLOR_TYPE_GRAY && !h.trns) {
    t = wide ? Target::Gray16 : Target::Gray;
  } else if (alpha) {
    t = wide ? Target::NRGBA64 : Target::NRGBA;
  } else {
    t = wide ? Target::RGBA64 : Target::RGBA;
  }

  size_t rowBytes = 0;
  int passes = 1;
  if (!setTransforms(hs.png, hs.info, &h, &rowBytes, &passes)) return base::Fail(pngFail(io));

  std::unique_ptr<Image> img;
  uint8_t* base = nullptr;
  size_t stride = 0;
  auto attach = [&](auto p, size_t elemSize) {
    base = reinterpret_cast<uint8_t*>(p->Pix.data());
    stride = size_t(p->Stride) * elemSize;
    img = std::move(p);
  };
  switch (t) {
    case Target::Paletted: {
      auto p = std::make_unique<Paletted>(Rect(0, 0, int(h.width), int(h.height)), std::vector<Color>{});
      attach(std::move(p), 1);
      break;
    }
    case Target::Gray: attach(makeImage<Gray>(h), 1); break;
    case Target::Gray16: attach(makeImage<Gray16>(h), 2); break;
    case Target::RGBA: attach(makeImage<RGBA>(h), 1); break;
    case Target::RGBA64: attach(makeImage<RGBA64>(h), 2); break;
    case Target::NRGBA: attach(makeImage<NRGBA>(h), 1); break;
    case Target::NRGBA64: attach(makeImage<NRGBA64>(h), 2); break;
  }
  // The transforms must give exactly the target's row layout.
  if (rowBytes != stride) return base::Fail(base::New("png: unsupported pixel layout"));

  if (!readRows(hs.png, base, stride, h.height, passes)) return base::Fail(pngFail(io));

  if (t == Target::Paletted) {
    auto* p = static_cast<Paletted*>(img.get());
    png_colorp plte = nullptr;
    int n = 0;
    png_get_PLTE(hs.png, hs.info, &plte, &n);
    png_bytep trans = nullptr;
    int nTrans = 0;
    if (h.trns) png_get_tRNS(hs.png, hs.info, &trans, &nTrans, nullptr);
    // With a tRNS chunk every entry is non-premultiplied, without it opaque.
    p->Palette.reserve(256);
    for (int i = 0; i < n; i++) {
      if (trans != nullptr) {
        p->Palette.push_back(
            NRGBAColor{plte[i].red, plte[i].green, plte[i].blue, i < nTrans ? trans[i] : uint8_t(0xFF)});
      } else {
        p->Palette.push_back(RGBAColor{plte[i].red, plte[i].green, plte[i].blue, 0xFF});
      }
    }
    // Indexes beyond the palette read as opaque black.
    unsigned maxIndex = 0;
    for (uint8_t v : p->Pix) maxIndex = std::max<unsigned>(maxIndex, v);
    while (p->Palette.size() <= maxIndex) {
      if (trans != nullptr) {
        p->Palette.push_back(NRGBAColor{0, 0, 0, 0xFF});
      } else {
        p->Palette.push_back(RGBAColor{0, 0, 0, 0xFF});
      }
    }
  }
  return Decoded{std::move(img), "png"};
}

}  // namespace image::detail
