// Writes the picture fixtures of the image tests into the directory given as
// the only argument (tests/data). Build the target make_image_fixtures and run
//   build/tests/image/make_image_fixtures tests/data
// The outputs are committed; the tests do not run this program.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/fixture_pattern.h"

namespace {

// The output directory, set once from the command line before any writer runs.
std::string dir;

// Reports the message and exits with status 1; files already written are left in place.
[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "make_image_fixtures: %s\n", msg.c_str());
  std::exit(1);
}

// Rows are given as bytes in PNG order (16-bit samples big-endian).
void writePNG(const std::string& name, int w, int h, int depth, int colorType, bool interlace,
              const std::function<void(int y, std::vector<uint8_t>& row)>& fill,
              const std::function<void(png_structp, png_infop)>& extra = {}) {
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any later error, and the program then exits without cleaning up.
  if (setjmp(png_jmpbuf(png))) die("libpng failed on " + name);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colorType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Runs after the header and before png_write_info, so chunks it sets, such as PLTE and tRNS, are
  // written with the image information.
  if (extra) extra(png, info);
  png_write_info(png, info);
  // Every row is built before writing, one vector per row, and stays alive until png_write_image.
  // That call also performs the Adam7 passes itself when interlace is set.
  std::vector<std::vector<uint8_t>> rows{size_t(h)};
  std::vector<png_bytep> ptrs;
  for (int y = 0; y < h; y++) {
    fill(y, rows[size_t(y)]);
    ptrs.push_back(rows[size_t(y)].data());
  }
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Appends v high byte first, the order in which PNG stores 16-bit samples.
void put16(std::vector<uint8_t>& row, uint16_t v) {
  row.push_back(uint8_t(v >> 8));
  row.push_back(uint8_t(v));
}

void writeJPEG(const std::string& name, bool progressive, J_COLOR_SPACE space) {
  using namespace fixture;
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot create " + path);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = kJW;
  c.image_height = kJH;
  // The number of samples per pixel must match in_color_space: 1 for grayscale, 4 for CMYK and 3
  // for RGB. jpeg_set_defaults reads these values, so they are set before it.
  c.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row;
  for (int y = 0; y < kJH; y++) {
    row.clear();
    for (int x = 0; x < kJW; x++) {
      RGBA8 p = Smooth(x, y);
      if (space == JCS_GRAYSCALE) {
        // Grayscale is the truncated mean of the three channels.
        row.push_back(uint8_t((p.r + p.g + p.b) / 3));
      } else if (space == JCS_CMYK) {
        // As Adobe applications write it: inverted ink values, with k = 0 ink
        // (inverted: 255), so the colour is (255 - c, 255 - m, 255 - y).
        row.push_back(p.r);
        row.push_back(p.g);
        row.push_back(p.b);
        row.push_back(255);
      } else {
        row.push_back(p.r);
        row.push_back(p.g);
        row.push_back(p.b);
      }
    }
    // Scanlines go to the compressor one at a time, reusing the same buffer.
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void writeGIF(const std::string& name, int screenW, int screenH, int left, int top, int w, int h, bool interlace) {
  using namespace fixture;
  std::string path = dir + "/" + name;
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  if (g == nullptr) die("cannot create " + path);
  GifColorType colors[4];
  // A four-entry colour map built from kGifPalette becomes the screen's global table.
  for (int i = 0; i < 4; i++) colors[i] = {kGifPalette[i][0], kGifPalette[i][1], kGifPalette[i][2]};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(g, true);
  // Colour resolution 2 and background index 0 go with the four-colour global map.
  if (EGifPutScreenDesc(g, screenW, screenH, 2, 0, map) == GIF_ERROR) die("gif screen");
  // A graphics control extension written before the image makes kGifTransparent the transparent
  // index.
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.TransparentColor = kGifTransparent;
  GifByteType ext[4];
  size_t n = EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
  // The image may sit inside a larger screen at left and top, and it has no local colour map.
  if (EGifPutImageDesc(g, left, top, w, h, interlace, nullptr) == GIF_ERROR) die("gif image");
  std::vector<int> order;
  // Rows are handed over in the order they are stored, so interlaced rows are produced pass by
  // pass. For h = 17 the order is 0 8 16, then 4 12, then 2 6 10 14, then the odd rows 1 to 15.
  if (interlace) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; p++)
      for (int y = start[p]; y < h; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < h; y++) order.push_back(y);
  }
  std::vector<GifPixelType> line(size_t(w), 0);
  for (int y : order) {
    for (int x = 0; x < w; x++) line[size_t(x)] = GifPixelType(GifIndex(x, y));
    if (EGifPutLine(g, line.data(), w) == GIF_ERROR) die("gif line");
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fixture;
  if (argc != 2) die("usage: make_image_fixtures DIR");
  dir = argv[1];

  writePNG("rgba8.png", kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) {
      RGBA8 p = Pattern8(x, y);
      row.insert(row.end(), {p.r, p.g, p.b, p.a});
    }
  });
  writePNG("rgba16.png", kW, kH, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) {
      RGBA16 p = Pattern16(x, y);
      put16(row, p.r), put16(row, p.g), put16(row, p.b), put16(row, p.a);
    }
  });
  writePNG("rgb16.png", kW, kH, 16, PNG_COLOR_TYPE_RGB, false, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) {
      RGBA16 p = Pattern16(x, y);
      put16(row, p.r), put16(row, p.g), put16(row, p.b);
    }
  });
  writePNG("gray8.png", kW, kH, 8, PNG_COLOR_TYPE_GRAY, false, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) row.push_back(Gray8(x, y));
  });
  writePNG("gray16.png", kW, kH, 16, PNG_COLOR_TYPE_GRAY, false, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) put16(row, Gray16(x, y));
  });
  // Two bits per pixel, four pixels to a byte, leftmost pixel in the high bits. x = 0 shifts by 6
  // and x = 3 by 0, and a row takes (kW*2+7)/8 bytes.
  writePNG("gray2.png", kW, kH, 2, PNG_COLOR_TYPE_GRAY, false, [](int y, auto& row) {
    row.assign(size_t((kW * 2 + 7) / 8), 0);
    for (int x = 0; x < kW; x++) row[size_t(x / 4)] |= uint8_t(Gray2(x, y) << (6 - 2 * (x % 4)));
  });
  writePNG(
      "gray-trns.png", kW, kH, 8, PNG_COLOR_TYPE_GRAY, false,
      [](int y, auto& row) {
        for (int x = 0; x < kW; x++) row.push_back(GrayKeyed(x, y));
      },
      [](png_structp png, png_infop info) {
        png_color_16 key{};
        key.gray = kGrayKey;
        png_set_tRNS(png, info, nullptr, 0, &key);
      });
  writePNG(
      "palette-trns.png", kW, kH, 4, PNG_COLOR_TYPE_PALETTE, false,
      [](int y, auto& row) {
        row.assign(size_t((kW + 1) / 2), 0);
        // Four-bit indices, two to a byte, with even x in the high nibble.
        for (int x = 0; x < kW; x++) row[size_t(x / 2)] |= uint8_t(PaletteIndex(x, y) << (x % 2 ? 0 : 4));
      },
      [](png_structp png, png_infop info) {
        png_color plte[6];
        for (int i = 0; i < 6; i++) plte[i] = {kPalette[i][0], kPalette[i][1], kPalette[i][2]};
        png_set_PLTE(png, info, plte, 6);
        // Only the first three of the six palette entries get alpha values; the other three are
        // left opaque.
        png_byte trns[3] = {kPaletteAlpha[0], kPaletteAlpha[1], kPaletteAlpha[2]};
        png_set_tRNS(png, info, trns, 3, nullptr);
      });
  writePNG("interlaced.png", kW, kH, 8, PNG_COLOR_TYPE_RGB, true, [](int y, auto& row) {
    for (int x = 0; x < kW; x++) {
      RGBA8 p = Pattern8(x, y);
      row.insert(row.end(), {p.r, p.g, p.b});
    }
  });

  writeJPEG("baseline.jpg", false, JCS_RGB);
  writeJPEG("progressive.jpg", true, JCS_RGB);
  writeJPEG("gray.jpg", false, JCS_GRAYSCALE);
  writeJPEG("cmyk.jpg", false, JCS_CMYK);

  writeGIF("transparent.gif", 12, 10, 0, 0, 12, 10, false);
  // This 9 by 17 image sits at (3, 2) inside a 20 by 24 screen, so part of the screen lies outside
  // it. Its 17 rows reach every interlace pass.
  writeGIF("interlaced.gif", 20, 24, 3, 2, 9, 17, true);

  // Content decides, not the name.
  {
    // baseline.jpg already exists, as it is written above; its bytes are copied under a PNG name.
    std::ifstream in(dir + "/baseline.jpg", std::ios::binary);
    std::ofstream out(dir + "/jpeg-named.png", std::ios::binary);
    out << in.rdbuf();
  }
  {
    std::ofstream out(dir + "/text.png");
    out << "This is a text file, not a picture.\n";
  }
  return 0;
}
