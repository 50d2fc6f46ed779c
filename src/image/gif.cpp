// GIF through giflib: the first frame, as a paletted picture placed where the
// frame lies on the logical screen.
#include <gif_lib.h>

#include <memory>
#include <string>

#include "image/decode_internal.h"

namespace image::detail {

namespace {

int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  return n <= 0 ? 0 : int(src->ReadFull(buf, size_t(n)));
}

base::Error gifError(int code) {
  // Our reader fails only when the data ends early (or the read fails, which
  // the caller reports itself).
  if (code == D_GIF_ERR_READ_FAILED) return base::New("gif: unexpected EOF");
  const char* text = GifErrorString(code);
  std::string msg = text != nullptr ? text : "unknown error";
  if (!msg.empty()) msg[0] = char(std::tolower(static_cast<unsigned char>(msg[0])));
  return base::New("gif: " + msg);
}

struct GifCloser {
  GifFileType* gif = nullptr;
  ~GifCloser() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

}  // namespace

base::Result<Decoded> DecodeGIF(Source& src) {
  int err = 0;
  GifCloser closer;
  closer.gif = DGifOpen(&src, gifRead, &err);
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return base::Fail(gifError(err));

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return base::Fail(gifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return base::Fail(base::New("gif: missing image data"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return base::Fail(gifError(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        if (ext[0] >= 4 && DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return base::Fail(gifError(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return base::Fail(gifError(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return base::Fail(base::New("gif: frame of no size"));
    if (int64_t(desc.Width) * desc.Height > MaxPixels) return base::Fail(TooLarge("gif", desc.Width, desc.Height));
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return base::Fail(base::New("gif: no color table"));

    std::vector<Color> palette;
    palette.reserve(size_t(map->ColorCount));
    for (int i = 0; i < map->ColorCount && i < 256; i++) {
      const GifColorType& c = map->Colors[i];
      palette.push_back(i == transparent ? RGBAColor{} : RGBAColor{c.Red, c.Green, c.Blue, 0xFF});
    }
    auto img = std::make_unique<Paletted>(Rect(desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height),
                                          std::move(palette));
    auto readRow = [&](int y) { return DGifGetLine(gif, &img->Pix[size_t(y) * size_t(img->Stride)], desc.Width); };
    if (desc.Interlace) {
      static constexpr int start[] = {0, 4, 2, 1};
      static constexpr int step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++) {
        for (int y = start[pass]; y < desc.Height; y += step[pass]) {
          if (readRow(y) == GIF_ERROR) return base::Fail(gifError(gif->Error));
        }
      }
    } else {
      for (int y = 0; y < desc.Height; y++) {
        if (readRow(y) == GIF_ERROR) return base::Fail(gifError(gif->Error));
      }
    }
    for (uint8_t v : img->Pix) {
      if (v >= img->Palette.size()) return base::Fail(base::New("gif: invalid pixel value"));
    }
    return Decoded{std::move(img), "gif"};
  }
}

}  // namespace image::detail
