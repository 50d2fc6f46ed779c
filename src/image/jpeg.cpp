// JPEG through libjpeg-turbo. The library reports errors through error_exit,
// which longjmps back into the small setjmp functions below; their frames and
// the callbacks hold nothing with a destructor. Data that ends early is an
// error (no fake end-of-image marker is inserted), and a progressive file is
// limited in its number of scans so that crafted input cannot keep the
// decoder busy for long.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "image/decode_internal.h"

namespace image::detail {

namespace {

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
  jpeg_create_decompress(d);
  return true;
}

bool readHeader(j_decompress_ptr d) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  jpeg_read_header(d, TRUE);
  return true;
}

// Decodes every row into base (stride bytes apart). CMYK rows go through
// cmykRow and are turned into opaque RGBA; `inverted` is set for Adobe files,
// which store the CMYK values inverted.
bool readRows(j_decompress_ptr d, uint8_t* base, size_t stride, JSAMPLE* cmykRow, bool inverted) {
  auto* e = reinterpret_cast<JpegError*>(d->err);
  if (setjmp(e->jump)) return false;
  jpeg_start_decompress(d);
  while (d->output_scanline < d->output_height) {
    uint8_t* row = base + size_t(d->output_scanline) * stride;
    if (cmykRow == nullptr) {
      JSAMPROW rows[1] = {row};
      jpeg_read_scanlines(d, rows, 1);
      continue;
    }
    JSAMPROW rows[1] = {cmykRow};
    jpeg_read_scanlines(d, rows, 1);
    for (JDIMENSION x = 0; x < d->output_width; x++) {
      uint32_t c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // c, m, y, k now hold 255 minus the ink; each channel is the product.
      row[4 * x] = uint8_t((c * k * 0x101 / 0xFF) >> 8);
      row[4 * x + 1] = uint8_t((m * k * 0x101 / 0xFF) >> 8);
      row[4 * x + 2] = uint8_t((y * k * 0x101 / 0xFF) >> 8);
      row[4 * x + 3] = 0xFF;
    }
  }
  jpeg_finish_decompress(d);
  return true;
}

// jpeg_destroy_decompress is safe on a struct that was never created (its
// memory manager is null then) and does not report errors.
struct Decompressor {
  jpeg_decompress_struct d{};
  ~Decompressor() { jpeg_destroy_decompress(&d); }
};

}  // namespace

base::Result<Decoded> DecodeJPEG(Source& src) {
  JpegError err{};
  auto source = std::make_unique<JpegSource>();
  Decompressor dc;
  dc.d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  auto failed = [&] { return base::Fail(base::New(std::string("jpeg: ") + err.message)); };
  if (!create(&dc.d)) return failed();

  source->src = &src;
  source->pub.init_source = initSource;
  source->pub.fill_input_buffer = fillInputBuffer;
  source->pub.skip_input_data = skipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = termSource;
  source->pub.next_input_byte = nullptr;
  source->pub.bytes_in_buffer = 0;
  dc.d.src = &source->pub;
  jpeg_progress_mgr prog{};
  prog.progress_monitor = progress;
  dc.d.progress = &prog;

  if (!readHeader(&dc.d)) return failed();
  const int64_t w = dc.d.image_width, h = dc.d.image_height;
  if (w * h > MaxPixels) return base::Fail(TooLarge("jpeg", w, h));

  std::unique_ptr<Image> img;
  uint8_t* base = nullptr;
  size_t stride = 0;
  std::vector<JSAMPLE> cmyk;
  bool inverted = false;
  switch (dc.d.jpeg_color_space) {
    case JCS_GRAYSCALE: {
      dc.d.out_color_space = JCS_GRAYSCALE;
      auto g = std::make_unique<Gray>(Rect(0, 0, int(w), int(h)));
      base = g->Pix.data();
      stride = size_t(g->Stride);
      img = std::move(g);
      break;
    }
    case JCS_CMYK:
    case JCS_YCCK:
      dc.d.out_color_space = JCS_CMYK;
      inverted = dc.d.saw_Adobe_marker != 0;
      cmyk.resize(size_t(w) * 4);
      [[fallthrough]];
    default: {
      if (cmyk.empty()) dc.d.out_color_space = JCS_EXT_RGBA;
      auto c = std::make_unique<RGBA>(Rect(0, 0, int(w), int(h)));
      base = c->Pix.data();
      stride = size_t(c->Stride);
      img = std::move(c);
      break;
    }
  }
  if (!readRows(&dc.d, base, stride, cmyk.empty() ? nullptr : cmyk.data(), inverted)) return failed();
  return Decoded{std::move(img), "jpeg"};
}

}  // namespace image::detail
