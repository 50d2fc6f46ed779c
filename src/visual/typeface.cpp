#include "visual/typeface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/text.h"

// fontconfig loses track of a few blocks while it parses its configuration
// in FcInit (a fault of the library, not of its use here). Builds with
// AddressSanitizer tell its leak checker so, quietly: the program's standard
// error stays as it is without the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define SONDRIL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONDRIL_LEAK_CHECKER 1
#endif
#endif
#ifdef SONDRIL_LEAK_CHECKER
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace visual {

namespace {

bool sameName(const FcChar8* a, const char* b) {
  return FcStrCmpIgnoreCase(a, reinterpret_cast<const FcChar8*>(b)) == 0;
}

// The generic names fontconfig resolves to a configured family.
bool genericFamily(const FcChar8* family) {
  for (const char* g : {"sans-serif", "sans", "serif", "monospace", "mono"}) {
    if (sameName(family, g)) return true;
  }
  return false;
}

}  // namespace

struct Typeface::Impl {
  FT_Library lib = nullptr;
  std::vector<FT_Face> faces;      // the font first, then fallbacks as found
  std::vector<std::string> files;  // "file#index" of each face
  FcPattern* query = nullptr;      // what the fallback list is sorted for
  FcFontSet* fallback = nullptr;   // made on the first missing character
  bool sorted = false;
  bool mono = false;
  int size = 0;

  ~Impl() {
    for (FT_Face f : faces) FT_Done_Face(f);
    if (lib != nullptr) FT_Done_FreeType(lib);
    if (fallback != nullptr) FcFontSetDestroy(fallback);
    if (query != nullptr) FcPatternDestroy(query);
  }

  // Opens a face of a file at the size; null when it cannot be used.
  FT_Face open(const char* file, int index) {
    FT_Face f = nullptr;
    if (FT_New_Face(lib, file, index, &f) != 0) return nullptr;
    if (!FT_IS_SCALABLE(f) || FT_Set_Pixel_Sizes(f, 0, FT_UInt(size)) != 0) {
      FT_Done_Face(f);
      return nullptr;
    }
    return f;
  }

  // The face that has c and its glyph index; the first face and index 0 (the
  // missing-glyph box) when none has it.
  std::pair<FT_Face, FT_UInt> find(char32_t c) {
    for (FT_Face f : faces) {
      if (FT_UInt gi = FT_Get_Char_Index(f, FT_ULong(c)); gi != 0) return {f, gi};
    }
    if (!sorted) {
      sorted = true;
      FcResult res;
      if (query != nullptr) fallback = FcFontSort(nullptr, query, FcTrue, nullptr, &res);
    }
    if (fallback != nullptr) {
      for (int i = 0; i < fallback->nfont; ++i) {
        FcPattern* p = fallback->fonts[i];
        FcCharSet* cs = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, FcChar32(c))) continue;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        std::string key = std::string(reinterpret_cast<const char*>(file)) + "#" + std::to_string(index);
        bool known = false;
        for (const std::string& k : files) known = known || k == key;
        if (known) continue;
        FT_Face f = open(reinterpret_cast<const char*>(file), index);
        if (f == nullptr) continue;
        faces.push_back(f);
        files.push_back(std::move(key));
        if (FT_UInt gi = FT_Get_Char_Index(f, FT_ULong(c)); gi != 0) return {f, gi};
      }
    }
    return {faces.front(), 0};
  }
};

Typeface::Typeface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Typeface::~Typeface() = default;

base::Result<std::unique_ptr<Typeface>> Typeface::Open(const std::string& font, int size, int fitHeight, bool mono) {
  auto impl = std::make_unique<Impl>();
  impl->mono = mono;
  if (FT_Init_FreeType(&impl->lib) != 0) return base::Fail(base::New("freetype: cannot initialise"));
  if (!FcInit()) return base::Fail(base::New("fontconfig: cannot initialise"));

  std::string file;
  int index = 0;
  if (font.find('/') != std::string::npos) {
    // A file: its own error when it cannot be read at all. Opened without
    // blocking, and only a regular file taken: a FIFO would hold the set-up.
    const int fd = ::open(font.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      return base::Fail(
          base::Errorf("font {} not found: {}", base::Quote(font), base::MakePathError("open", font, errno).Message()));
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return base::Fail(base::Errorf("font {} is not a regular file", base::Quote(font)));
    file = font;
    // Fallbacks for a font file: what the default family would fall back to.
    impl->query = FcNameParse(reinterpret_cast<const FcChar8*>(kDefaultFamily));
    if (impl->query != nullptr) {
      FcConfigSubstitute(nullptr, impl->query, FcMatchPattern);
      FcDefaultSubstitute(impl->query);
    }
  } else {
    FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>(font.c_str()));
    FcChar8* family = nullptr;
    if (query == nullptr || FcPatternGetString(query, FC_FAMILY, 0, &family) != FcResultMatch) {
      if (query != nullptr) FcPatternDestroy(query);
      return base::Fail(base::Errorf("font {} not found", base::Quote(font)));
    }
    impl->query = query;
    FcConfigSubstitute(nullptr, query, FcMatchPattern);
    FcDefaultSubstitute(query);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, query, &res);
    bool found = false;
    if (match != nullptr) {
      // fontconfig always offers some font; it counts only when its family
      // is the one asked for (or the name is a generic one).
      FcChar8* got = nullptr;
      for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &got) == FcResultMatch; ++i) {
        found = FcStrCmpIgnoreCase(got, family) == 0;
      }
      found = found || genericFamily(family);
      FcChar8* path = nullptr;
      if (found && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        file = reinterpret_cast<const char*>(path);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
      } else {
        found = false;
      }
      FcPatternDestroy(match);
    }
    if (!found) return base::Fail(base::Errorf("font {} not found", base::Quote(font)));
  }

  FT_Face face = nullptr;
  if (FT_New_Face(impl->lib, file.c_str(), index, &face) != 0) {
    return base::Fail(base::Errorf("font {} is not a font file FreeType can read", base::Quote(font)));
  }
  impl->faces.push_back(face);
  impl->files.push_back(file + "#" + std::to_string(index));
  if (!FT_IS_SCALABLE(face)) return base::Fail(base::Errorf("font {} has no scalable outlines", base::Quote(font)));

  // Line metrics in pixels of the em; the default size is the largest
  // whose line fits.
  const double up = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  const double asc = face->ascender / up, desc = -face->descender / up;
  if (size <= 0) {
    const double line = asc + desc > 0.1 ? asc + desc : 1.0;
    size = std::clamp(int(std::floor(std::max(fitHeight, 1) / line)), 1, 1000);
  }
  impl->size = size;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    return base::Fail(base::Errorf("font {} cannot be drawn at {} pixels", base::Quote(font), size));
  }
  std::unique_ptr<Typeface> t(new Typeface(std::move(impl)));
  t->size_ = size;
  t->ascent_ = int(std::lround(asc * size));
  t->descent_ = int(std::lround(desc * size));
  return t;
}

const Typeface::Glyph& Typeface::Get(char32_t c) {
  if (auto it = cache_.find(c); it != cache_.end()) return it->second;
  Glyph g;
  if (!render(c, g)) g = Glyph{};
  return cache_.emplace(c, g).first->second;
}

bool Typeface::render(char32_t c, Glyph& out) {
  auto [face, gi] = impl_->find(c);
  const FT_Int32 load = impl_->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Glyph(face, gi, load) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (FT_Render_Glyph(slot, impl_->mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.left = int16_t(slot->bitmap_left);
  out.top = int16_t(slot->bitmap_top);
  out.width = int16_t(bm.width);
  out.height = int16_t(bm.rows);
  out.advance = int16_t((slot->advance.x + 32) >> 6);
  out.offset = uint32_t(pixels_.size());
  pixels_.resize(pixels_.size() + size_t(bm.width) * bm.rows);
  uint8_t* dst = pixels_.data() + out.offset;
  for (unsigned y = 0; y < bm.rows; ++y) {
    const uint8_t* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
    for (unsigned x = 0; x < bm.width; ++x) {
      uint8_t v;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        v = bm.num_grays == 256 ? row[x] : uint8_t(row[x] * 255 / std::max(1, bm.num_grays - 1));
      } else {
        v = 0;
      }
      *dst++ = v;
    }
  }
  return true;
}

char32_t NextChar(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n;
  char32_t v;
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
    n = 1;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
    n = 3;
    v = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + size_t(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    if ((b(i + size_t(k)) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    v = v << 6 | (b(i + size_t(k)) & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  if ((n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += size_t(n) + 1;
  return v;
}

}  // namespace visual
