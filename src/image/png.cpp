// PNG through libpng. libpng reports errors by longjmp; every setjmp lives in
// a small function below whose frame holds nothing with a destructor, and the
// callbacks that may longjmp (read, error) hold nothing either.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/decode_internal.h"

namespace image::detail {

std::atomic<size_t> pngLargestRequest{0};

namespace {

struct PngIO {
  Source* src;
  Budget* budget;
  char message[200];
};

void pngError(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIO*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", msg);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng allocates through these: no single request may pass the bound, so a
// chunk that merely claims a huge length cannot reserve memory for it, and
// all of them together stay within the decode's budget. Each block starts
// with its size, so that freeing it gives the bytes back.
constexpr size_t kHeader = alignof(std::max_align_t);

png_voidp pngMalloc(png_structp png, png_alloc_size_t size) {
  size_t seen = pngLargestRequest.load(std::memory_order_relaxed);
  while (size > seen && !pngLargestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (size > kMaxPNGAllocation) return nullptr;
  auto* io = static_cast<PngIO*>(png_get_mem_ptr(png));
  if (!io->budget->Take(size + kHeader)) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (p == nullptr) {
    io->budget->Give(size + kHeader);
    return nullptr;
  }
  std::memcpy(p, &size, sizeof size);
  return p + kHeader;
}

void pngFree(png_structp png, png_voidp p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  static_cast<PngIO*>(png_get_mem_ptr(png))->budget->Give(size + kHeader);
  std::free(block);
}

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

// Where the rows of the file go: the kept part of each kept row into the
// picture, whose first row is kept.Min.Y; other rows are read and dropped.
struct Rows {
  uint8_t* base;
  size_t stride;
  uint8_t* scratch;  // one whole row of the file, for rows kept in part
  size_t pixelBytes;
  Rectangle kept;  // inside the picture, and not empty
  png_uint_32 height;
  int passes;
};

// Reads up to the last kept row. An interlaced file stores the picture in
// seven passes; all but the last reach below any row, so they are read to
// their end, and the last one up to the last kept row.
bool readRows(png_structp png, const Rows& r) {
  if (setjmp(png_jmpbuf(png))) return false;
  const size_t offset = size_t(r.kept.Min.X) * r.pixelBytes;
  const size_t count = size_t(r.kept.Dx()) * r.pixelBytes;
  const png_uint_32 top = png_uint_32(r.kept.Min.Y), bottom = png_uint_32(r.kept.Max.Y);
  for (int p = 0; p < r.passes; p++) {
    const png_uint_32 end = p == r.passes - 1 ? bottom : r.height;
    for (png_uint_32 y = 0; y < end; y++) {
      if (y < top || y >= bottom) {
        png_read_row(png, nullptr, nullptr);
        continue;
      }
      uint8_t* row = r.base + size_t(y - top) * r.stride;
      if (r.scratch == nullptr) {
        png_read_row(png, row, nullptr);
        continue;
      }
      // A pass fills in some pixels of the row and leaves the others as the
      // earlier passes made them.
      if (r.passes > 1) std::memcpy(r.scratch + offset, row, count);
      png_read_row(png, r.scratch, nullptr);
      std::memcpy(row, r.scratch + offset, count);
    }
  }
  if (bottom == r.height) png_read_end(png, nullptr);
  return true;
}

struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

base::Error pngFail(const PngIO& io) { return base::New(std::string("png: ") + io.message); }

}  // namespace

base::Result<Decoded> DecodePNG(Source& src, const Limits& limits) {
  Budget budget(limits.MaxBytes);
  PngIO io{&src, &budget, "unknown error"};
  PngHandles hs;
  hs.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning, &io, pngMalloc, pngFree);
  if (hs.png == nullptr) return base::Fail(base::New("png: out of memory"));
  hs.info = png_create_info_struct(hs.png);
  if (hs.info == nullptr) return base::Fail(base::New("png: out of memory"));
  png_set_read_fn(hs.png, &io, pngRead);
  png_set_keep_unknown_chunks(hs.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
  png_set_chunk_malloc_max(hs.png, kMaxPNGAllocation);

  Header h;
  auto failed = [&]() -> base::Error {
    if (budget.Exceeded()) return TooLarge("png", h.width, h.height, limits.MaxBytes);
    return pngFail(io);
  };
  if (!readHeader(hs.png, hs.info, &h)) return base::Fail(failed());
  // Both sides are below 2^31 (libpng refuses more).
  const Rectangle full = Rect(0, 0, int(h.width), int(h.height));
  const Rectangle kept = full.Intersect(limits.Keep);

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
  if (!setTransforms(hs.png, hs.info, &h, &rowBytes, &passes)) return base::Fail(failed());
  // The transforms must give whole bytes per pixel.
  if (rowBytes % h.width != 0) return base::Fail(base::New("png: unsupported pixel layout"));
  const size_t pixelBytes = rowBytes / h.width;
  const bool partial = kept.Dx() != full.Dx();
  if (!budget.Take(PictureBytes(kept.Dx(), kept.Dy(), pixelBytes)) || !budget.Take(partial ? rowBytes : 0)) {
    return base::Fail(TooLarge("png", h.width, h.height, limits.MaxBytes));
  }

  std::unique_ptr<Image> img;
  uint8_t* base = nullptr;
  size_t stride = 0;
  auto attach = [&](auto p, size_t elemSize) {
    base = reinterpret_cast<uint8_t*>(p->Pix.data());
    stride = size_t(p->Stride) * elemSize;
    img = std::move(p);
  };
  switch (t) {
    case Target::Paletted: attach(std::make_unique<Paletted>(kept, std::vector<Color>{}), 1); break;
    case Target::Gray: attach(std::make_unique<Gray>(kept), 1); break;
    case Target::Gray16: attach(std::make_unique<Gray16>(kept), 2); break;
    case Target::RGBA: attach(std::make_unique<RGBA>(kept), 1); break;
    case Target::RGBA64: attach(std::make_unique<RGBA64>(kept), 2); break;
    case Target::NRGBA: attach(std::make_unique<NRGBA>(kept), 1); break;
    case Target::NRGBA64: attach(std::make_unique<NRGBA64>(kept), 2); break;
  }
  // The transforms must give exactly the target's pixel layout.
  if (!kept.Empty() && size_t(kept.Dx()) * pixelBytes != stride) {
    return base::Fail(base::New("png: unsupported pixel layout"));
  }

  if (!kept.Empty()) {
    std::vector<uint8_t> scratch(partial ? rowBytes : 0);
    const Rows rows{base, stride, partial ? scratch.data() : nullptr, pixelBytes, kept, h.height, passes};
    if (!readRows(hs.png, rows)) return base::Fail(failed());
  }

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
  return Decoded{std::move(img), "png", full};
}

}  // namespace image::detail
