// GIF through giflib: the first frame, as a paletted picture placed where the
// frame lies on the logical screen.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/library.h"
#include "image/decode_internal.h"

namespace image::detail {

namespace {

// giflib, loaded at the first GIF: a player whose covers never are GIF
// never maps it. The calls go through this table, each entry of the
// header's own type.
#define SONDRIL_GIF_FUNCTIONS(X) \
  X(DGifOpen)                    \
  X(DGifCloseFile)               \
  X(DGifGetRecordType)           \
  X(DGifGetExtension)            \
  X(DGifGetExtensionNext)        \
  X(DGifExtensionToGCB)          \
  X(DGifGetImageDesc)            \
  X(DGifGetLine)                 \
  X(GifErrorString)

SONDRIL_LIBRARY_TABLE(Gif, SONDRIL_GIF_FUNCTIONS);

const base::Result<Gif>& library() {
  static const base::Result<Gif> loaded = base::LoadLibraryTable<Gif>("libgif.so.7", "GIF decoder");
  return loaded;
}

// The table, once DecodeGIF has loaded it.
const Gif& giflib() { return *library(); }

int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  return n <= 0 ? 0 : int(src->ReadFull(buf, size_t(n)));
}

base::Error gifError(int code) {
  // Our reader fails only when the data ends early (or the read fails, which
  // the caller reports itself).
  if (code == D_GIF_ERR_READ_FAILED) return base::New("gif: unexpected EOF");
  const char* text = giflib().GifErrorString(code);
  std::string msg = text != nullptr ? text : "unknown error";
  if (!msg.empty()) msg[0] = char(std::tolower(static_cast<unsigned char>(msg[0])));
  return base::New("gif: " + msg);
}

struct GifCloser {
  GifFileType* gif = nullptr;
  ~GifCloser() {
    int err = 0;
    if (gif != nullptr) giflib().DGifCloseFile(gif, &err);
  }
};

}  // namespace

base::Result<Decoded> DecodeGIF(Source& src, const Limits& limits) {
  if (const auto& lib = library(); !lib) return base::Fail(lib.error());
  Budget budget(limits.MaxBytes);
  int err = 0;
  GifCloser closer;
  closer.gif = giflib().DGifOpen(&src, gifRead, &err);
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return base::Fail(gifError(err));

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (giflib().DGifGetRecordType(gif, &type) == GIF_ERROR) return base::Fail(gifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return base::Fail(base::New("gif: missing image data"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (giflib().DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return base::Fail(gifError(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        if (ext[0] >= 4 && giflib().DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
          transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (giflib().DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return base::Fail(gifError(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (giflib().DGifGetImageDesc(gif) == GIF_ERROR) return base::Fail(gifError(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return base::Fail(base::New("gif: frame of no size"));
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return base::Fail(base::New("gif: no color table"));
    // Every field is 16 bits wide.
    const Rectangle frame = Rect(desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height);
    const Rectangle kept = frame.Intersect(limits.Keep);
    if (!budget.Take(PictureBytes(kept.Dx(), kept.Dy(), 1)) || !budget.Take(size_t(desc.Width))) {
      return base::Fail(TooLarge("gif", desc.Width, desc.Height, limits.MaxBytes));
    }

    std::vector<Color> palette;
    palette.reserve(size_t(map->ColorCount));
    for (int i = 0; i < map->ColorCount && i < 256; i++) {
      const GifColorType& c = map->Colors[i];
      palette.push_back(i == transparent ? RGBAColor{} : RGBAColor{c.Red, c.Green, c.Blue, 0xFF});
    }
    auto img = std::make_unique<Paletted>(kept, std::move(palette));
    if (kept.Empty()) return Decoded{std::move(img), "gif", frame};
    // Rows come whole into `line`; the kept part of a kept row goes on.
    std::vector<GifByteType> line(size_t(desc.Width));
    const size_t offset = size_t(kept.Min.X - frame.Min.X);
    auto readRow = [&](int y) {
      if (giflib().DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
      if (kept.Min.Y <= y && y < kept.Max.Y) {
        std::memcpy(&img->Pix[img->PixOffset(kept.Min.X, y)], line.data() + offset, size_t(kept.Dx()));
      }
      return true;
    };
    // Rows of the frame (y counts from its top) up to the last kept one; an
    // interlaced frame holds them in four passes, all but the last of which
    // reach below any row.
    const int bottom = kept.Max.Y - frame.Min.Y;
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      const int end = pass == passes - 1 ? bottom : desc.Height;
      for (int y = start; y < end; y += step) {
        if (!readRow(frame.Min.Y + y)) return base::Fail(gifError(gif->Error));
      }
    }
    for (uint8_t v : img->Pix) {
      if (v >= img->Palette.size()) return base::Fail(base::New("gif: invalid pixel value"));
    }
    return Decoded{std::move(img), "gif", frame};
  }
}

}  // namespace image::detail
