// JPEG through libjpeg-turbo. The library reports errors through error_exit,
// which longjmps back into the small setjmp functions below; their frames and
// the callbacks hold nothing with a destructor. Data that ends early is an
// error (no fake end-of-image marker is inserted), and a progressive file is
// limited in its number of scans so that crafted input cannot keep the
// decoder busy for long.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "base/library.h"
#include "image/decode_internal.h"

namespace image::detail {

namespace {

// libjpeg, loaded at the first JPEG: a player whose covers never are JPEG
// never maps it. The types and constants are the header's; the calls go
// through this table, each entry of the header's own type.
#define SONDRIL_JPEG_FUNCTIONS(X) \
  X(jpeg_std_error)               \
  X(jpeg_CreateDecompress)        \
  X(jpeg_destroy_decompress)      \
  X(jpeg_read_header)             \
  X(jpeg_calc_output_dimensions)  \
  X(jpeg_start_decompress)        \
  X(jpeg_crop_scanline)           \
  X(jpeg_read_scanlines)          \
  X(jpeg_finish_decompress)       \
  X(jpeg_resync_to_restart)

SONDRIL_LIBRARY_TABLE(Jpeg, SONDRIL_JPEG_FUNCTIONS);

const base::Result<Jpeg>& library() {
  static const base::Result<Jpeg> loaded = base::LoadLibraryTable<Jpeg>("libjpeg.so.62", "JPEG decoder");
  return loaded;
}

// The table, once DecodeJPEG has loaded it.
const Jpeg& jpeg() { return *library(); }

constexpr int kMaxScans = 1000;
constexpr size_t kBufferSize = 4096;

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr c, const char* msg) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  std::longjmp(e->jump, 1);
}

void errorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are ignored, except a marker in the middle of entropy-coded data,
// which means the data is damaged.
void emitMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) errorExit(c);
}

struct JpegSource {
  jpeg_source_mgr pub;
  Source* src;
  JOCTET buffer[kBufferSize];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr d) {
  auto* s = reinterpret_cast<JpegSource*>(d->src);
  size_t n = s->src->Read(s->buffer, kBufferSize);
  if (n == 0) fail(reinterpret_cast<j_common_ptr>(d), "unexpected EOF");
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInputData(j_decompress_ptr d, long count) {
  auto* s = reinterpret_cast<JpegSource*>(d->src);
  if (count <= 0) return;
  while (size_t(count) > s->pub.bytes_in_buffer) {
    count -= long(s->pub.bytes_in_buffer);
    fillInputBuffer(d);
  }
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= size_t(count);
}

void progress(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) {
    fail(c, "too many scans");
  }
}

bool create(j_decompress_ptr d) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  jpeg().jpeg_CreateDecompress(d, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  return true;
}

bool readHeader(j_decompress_ptr d) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  jpeg().jpeg_read_header(d, TRUE);
  return true;
}

// Decodes at 1/denom of the size (the library scales in the inverse DCT,
// so the pixels of the full size are never made), and works out the size.
bool scale(j_decompress_ptr d, unsigned denom) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  d->scale_num = 1;
  d->scale_denom = denom;
  jpeg().jpeg_calc_output_dimensions(d);
  return true;
}

// Where the decoded rows go: the kept part of each kept row into the picture,
// whose first row is kept.Min.Y. The decoder's rows, which start at column
// cropLeft, go through `scratch`, or straight into the picture when they are
// exactly its rows (`direct`). CMYK rows are turned into opaque RGBA on the
// way; `inverted` is set for Adobe files, which store the CMYK values
// inverted.
struct Rows {
  uint8_t* base;
  size_t stride;
  JSAMPLE* scratch;
  bool direct;
  size_t pixelBytes;  // of the picture: 1 (grey) or 4
  bool cmyk;
  bool inverted;
  Rectangle kept;  // inside the picture, and not empty
  JDIMENSION cropLeft;
};

void convertCMYK(const JSAMPLE* in, uint8_t* out, int n, bool inverted) {
  for (int x = 0; x < n; x++) {
    uint32_t c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // c, m, y, k now hold 255 minus the ink; each channel is the product.
    out[4 * x] = uint8_t((c * k * 0x101 / 0xFF) >> 8);
    out[4 * x + 1] = uint8_t((m * k * 0x101 / 0xFF) >> 8);
    out[4 * x + 2] = uint8_t((y * k * 0x101 / 0xFF) >> 8);
    out[4 * x + 3] = 0xFF;
  }
}

// Starts decoding and crops the decoder's rows to the columns asked for; the
// library widens them to whole blocks and reports where they start. A
// progressive file is read whole here, into the coefficient buffers.
bool start(j_decompress_ptr d, JDIMENSION* left, JDIMENSION* width) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  jpeg().jpeg_start_decompress(d);
  if (*left != 0 || *width != d->output_width) {
    jpeg().jpeg_crop_scanline(d, left, width);
  } else {
    *width = d->output_width;
  }
  return true;
}

// Decodes rows up to the last kept one; the rest of the file is not read.
bool readRows(j_decompress_ptr d, const Rows& r) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  const JDIMENSION top = JDIMENSION(r.kept.Min.Y), bottom = JDIMENSION(r.kept.Max.Y);
  const JSAMPLE* from = r.scratch + size_t(JDIMENSION(r.kept.Min.X) - r.cropLeft) * (r.cmyk ? 4 : r.pixelBytes);
  while (d->output_scanline < bottom) {
    const JDIMENSION y = d->output_scanline;
    uint8_t* row = y >= top ? r.base + size_t(y - top) * r.stride : nullptr;
    JSAMPROW rows[1] = {r.direct && row != nullptr ? row : r.scratch};
    jpeg().jpeg_read_scanlines(d, rows, 1);
    if (row == nullptr || rows[0] == row) continue;
    if (r.cmyk) {
      convertCMYK(from, row, r.kept.Dx(), r.inverted);
    } else {
      std::memcpy(row, from, size_t(r.kept.Dx()) * r.pixelBytes);
    }
  }
  if (bottom == d->output_height) jpeg().jpeg_finish_decompress(d);
  return true;
}

// jpeg_destroy_decompress is safe on a struct that was never created (its
// memory manager is null then) and does not report errors.
struct Decompressor {
  jpeg_decompress_struct d{};
  ~Decompressor() { jpeg().jpeg_destroy_decompress(&d); }
};

}  // namespace

base::Result<Decoded> DecodeJPEG(Source& src, const Limits& limits) {
  if (const auto& lib = library(); !lib) return base::Fail(lib.error());
  JpegError err{};
  auto source = std::make_unique<JpegSource>();
  Decompressor dc;
  dc.d.err = jpeg().jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  auto failed = [&] { return base::Fail(base::New(std::string("jpeg: ") + err.message)); };
  if (!create(&dc.d)) return failed();

  source->src = &src;
  source->pub.init_source = initSource;
  source->pub.fill_input_buffer = fillInputBuffer;
  source->pub.skip_input_data = skipInputData;
  source->pub.resync_to_restart = jpeg().jpeg_resync_to_restart;
  source->pub.term_source = termSource;
  source->pub.next_input_byte = nullptr;
  source->pub.bytes_in_buffer = 0;
  dc.d.src = &source->pub;
  jpeg_progress_mgr prog{};
  prog.progress_monitor = progress;
  dc.d.progress = &prog;

  if (!readHeader(&dc.d)) return failed();
  int64_t w = dc.d.image_width, h = dc.d.image_height;
  const bool whole = limits.Keep == Limits{}.Keep;
  if (whole && limits.Fit.X > 0 && limits.Fit.Y > 0) {
    unsigned denom = 1;
    while (denom < 8 && (w + 2 * denom - 1) / (2 * denom) >= limits.Fit.X &&
           (h + 2 * denom - 1) / (2 * denom) >= limits.Fit.Y) {
      denom *= 2;
    }
    if (denom > 1) {
      if (!scale(&dc.d, denom)) return failed();
      w = dc.d.output_width;
      h = dc.d.output_height;
    }
  }
  // Both sides are at most 65500 (JPEG_MAX_DIMENSION).
  const Rectangle full = Rect(0, 0, int(w), int(h));
  const Rectangle kept = full.Intersect(limits.Keep);
  Budget budget(limits.MaxBytes);
  const auto tooLarge = [&] {
    return base::Fail(TooLarge("jpeg", dc.d.image_width, dc.d.image_height, limits.MaxBytes));
  };

  bool cmyk = false, inverted = false;
  size_t pixelBytes = 4;
  switch (dc.d.jpeg_color_space) {
    case JCS_GRAYSCALE:
      dc.d.out_color_space = JCS_GRAYSCALE;
      pixelBytes = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      dc.d.out_color_space = JCS_CMYK;
      inverted = dc.d.saw_Adobe_marker != 0;
      cmyk = true;
      break;
    default: dc.d.out_color_space = JCS_EXT_RGBA; break;
  }
  if (!budget.Take(PictureBytes(kept.Dx(), kept.Dy(), pixelBytes))) return tooLarge();
  std::unique_ptr<Image> img;
  uint8_t* base = nullptr;
  size_t stride = 0;
  if (pixelBytes == 1) {
    auto g = std::make_unique<Gray>(kept);
    base = g->Pix.data();
    stride = size_t(g->Stride);
    img = std::move(g);
  } else {
    auto c = std::make_unique<RGBA>(kept);
    base = c->Pix.data();
    stride = size_t(c->Stride);
    img = std::move(c);
  }
  if (kept.Empty()) return Decoded{std::move(img), "jpeg", full};

  // Smoothing between neighbouring pixels (upsampled chroma) makes the
  // outermost decoded columns depend on where the rows are cut: a margin of
  // two blocks of the widest sampling keeps every kept pixel as in the whole
  // picture.
  const int margin = 2 * 8 * std::max(dc.d.max_h_samp_factor, 1);
  JDIMENSION cropLeft = JDIMENSION(std::max(kept.Min.X - margin, 0));
  JDIMENSION cropWidth = JDIMENSION(std::min(int64_t(kept.Max.X) + margin, w)) - cropLeft;
  const size_t scratchBytes = size_t(cropWidth) * (cmyk ? 4 : pixelBytes);
  if (!budget.Take(scratchBytes + sizeof(JpegSource))) return tooLarge();
  // The library's own memory, the coefficients of a progressive file
  // included, is held to what is left; it has no backing store to spill to.
  dc.d.mem->max_memory_to_use = long(std::min<size_t>(budget.Left(), size_t(LONG_MAX)));
  const auto failedOrTooLarge = [&] {
    const int code = err.pub.msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) return tooLarge();
    return failed();
  };
  if (!start(&dc.d, &cropLeft, &cropWidth)) return failedOrTooLarge();
  const bool direct = !cmyk && cropLeft == JDIMENSION(kept.Min.X) && cropWidth == JDIMENSION(kept.Dx());
  std::vector<JSAMPLE> scratch(direct && kept.Min.Y == 0 ? 0 : size_t(cropWidth) * (cmyk ? 4 : pixelBytes));
  const Rows rows{base, stride, scratch.data(), direct, pixelBytes, cmyk, inverted, kept, cropLeft};
  if (!readRows(&dc.d, rows)) return failedOrTooLarge();
  return Decoded{std::move(img), "jpeg", full};
}

}  // namespace image::detail
