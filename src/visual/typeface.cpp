#include "visual/typeface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include <hb-ft.h>
#include <hb.h>
#include FT_FREETYPE_H

#include "base/library.h"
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

// fontconfig, loaded while fonts are looked up by name and let go of once
// the program's fonts are found (ReleaseFontLookup): its configuration, its
// caches and its library (with the XML parser it brings) are about 0.6 MiB
// resident that a running board never needs again, since what the fallbacks
// need is taken from it when a font is found. The types and constants are
// the header's; the calls go through this table, each entry of the header's
// own type.
#define SONDRIL_FONTCONFIG_FUNCTIONS(X) \
  X(FcInit)                             \
  X(FcFini)                             \
  X(FcNameParse)                        \
  X(FcConfigSubstitute)                 \
  X(FcDefaultSubstitute)                \
  X(FcFontMatch)                        \
  X(FcFontSort)                         \
  X(FcFontSetDestroy)                   \
  X(FcPatternDestroy)                   \
  X(FcPatternGetString)                 \
  X(FcPatternGetInteger)                \
  X(FcPatternGetCharSet)                \
  X(FcCharSetFirstPage)                 \
  X(FcCharSetNextPage)                  \
  X(FcStrCmpIgnoreCase)

SONDRIL_LIBRARY_TABLE(Fontconfig, SONDRIL_FONTCONFIG_FUNCTIONS);

constexpr const char* kFontconfig = "libfontconfig.so.1";

// The library while it is loaded and started.
struct FontconfigLoaded {
  void* handle = nullptr;
  Fontconfig fc;
};
FontconfigLoaded& fontconfigState() {
  static auto* s = new FontconfigLoaded;
  return *s;
}

// Loads and starts fontconfig if it is not; the table, or why there is none.
base::Result<const Fontconfig*> fontconfig() {
  FontconfigLoaded& s = fontconfigState();
  if (s.handle != nullptr) return &s.fc;
  constexpr const char* kWhat = "fontconfig";
#ifdef SONDRIL_LEAK_CHECKER
  // Kept mapped to the end, so that the leak checker still knows the
  // library its suppression names.
  constexpr bool keepMapped = true;
#else
  constexpr bool keepMapped = false;
#endif
  void* lib = nullptr;
  auto fc = base::LoadLibraryTable<Fontconfig>(kFontconfig, kWhat, keepMapped, &lib);
  if (!fc) return base::Fail(fc.error());
  if (!fc->FcInit()) {
    base::CloseLibrary(lib);
    return base::Fail(base::Errorf("{} not available: {} cannot initialise", kWhat, kFontconfig));
  }
  s.handle = lib;
  s.fc = *fc;
  return &s.fc;
}

bool sameName(const Fontconfig& fc, const FcChar8* a, const char* b) {
  return fc.FcStrCmpIgnoreCase(a, reinterpret_cast<const FcChar8*>(b)) == 0;
}

// The generic names fontconfig resolves to a configured family.
bool genericFamily(const Fontconfig& fc, const FcChar8* family) {
  for (const char* g : {"sans-serif", "sans", "serif", "monospace", "mono"}) {
    if (sameName(fc, family, g)) return true;
  }
  return false;
}

// Characters drawn as nothing when a font lacks them: they steer joining,
// emoji and direction, and a cluster's font need not have them.
bool ignorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Whether c belongs to the cluster of the character before it: a mark, a
// joiner, a variation selector, an emoji modifier or tag, or what follows a
// zero-width joiner.
bool extendsCluster(hb_unicode_funcs_t* uf, char32_t prev, char32_t c) {
  if (prev == 0x200D || c == 0x200C || c == 0x200D) return true;
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  if (c >= 0x1F3FB && c <= 0x1F3FF) return true;
  switch (hb_unicode_general_category(uf, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
  }
}

bool controlChar(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// --- The glyph cache -------------------------------------------------------

struct FontFile;

struct GlyphKey {
  const FontFile* font;
  uint32_t glyph;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    return std::hash<const void*>()(k.font) ^ (size_t(k.glyph) * 0x9E3779B9u);
  }
};

// Every rendered glyph of the process, least recently used last. A glyph
// that a shaped line still shows stays alive with the line after it leaves.
class GlyphCache {
 public:
  GlyphRef Find(const GlyphKey& k) {
    auto it = map_.find(k);
    if (it == map_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  void Add(const GlyphKey& k, GlyphRef g) {
    bytes_ += g->Bytes();
    lru_.emplace_front(k, std::move(g));
    map_.emplace(k, lru_.begin());
    trim(1);
  }

  // Forgets every glyph of a font file that is closing.
  void Forget(const FontFile* f) {
    for (auto it = lru_.begin(); it != lru_.end();) {
      if (it->first.font == f) {
        bytes_ -= it->second->Bytes();
        map_.erase(it->first);
        it = lru_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Limit(size_t bytes) {
    limit_ = bytes;
    trim(0);
  }

  GlyphCacheUse Use() const { return {bytes_, map_.size(), limit_}; }

 private:
  // Evicts from the cold end down to the bound, keeping the `keep` newest.
  void trim(size_t keep) {
    while (bytes_ > limit_ && lru_.size() > keep) {
      bytes_ -= lru_.back().second->Bytes();
      map_.erase(lru_.back().first);
      lru_.pop_back();
    }
  }

  std::list<std::pair<GlyphKey, GlyphRef>> lru_;
  std::unordered_map<GlyphKey, std::list<std::pair<GlyphKey, GlyphRef>>::iterator, GlyphKeyHash> map_;
  size_t bytes_ = 0;
  size_t limit_ = size_t(1) << 20;
};

GlyphCache& glyphCache() {
  static GlyphCache* c = new GlyphCache;  // lives as long as any typeface may
  return *c;
}

// --- Font files ------------------------------------------------------------

// A font file's face, mapped once for every size it is drawn at.
struct FileFace {
  hb_face_t* face = nullptr;
  ~FileFace() { hb_face_destroy(face); }
};

// One face of a file at one pixel size and rendering: HarfBuzz's font over
// FreeType's face, which draws the glyphs at the advances HarfBuzz shapes
// with (hinted alike).
struct FontFile {
  std::shared_ptr<FileFace> file;
  hb_font_t* font = nullptr;
  FT_Face face = nullptr;  // the font's own, from the same mapping
  FT_Int32 load = 0;
  bool mono = false;

  ~FontFile() {
    glyphCache().Forget(this);
    hb_font_destroy(font);
  }

  bool Has(char32_t c) const { return FT_Get_Char_Index(face, FT_ULong(c)) != 0; }

  GlyphRef Glyph(uint32_t gid) {
    const GlyphKey key{this, gid};
    if (GlyphRef g = glyphCache().Find(key)) return g;
    auto g = std::make_shared<GlyphImage>();
    if (FT_Load_Glyph(face, gid, load) == 0 &&
        FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g->left = int16_t(slot->bitmap_left);
      g->top = int16_t(slot->bitmap_top);
      g->width = int16_t(bm.width);
      g->height = int16_t(bm.rows);
      g->pixels.reset(new uint8_t[size_t(bm.width) * bm.rows]);
      uint8_t* dst = g->pixels.get();
      for (unsigned y = 0; y < bm.rows; ++y) {
        const uint8_t* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
          uint8_t v = 0;
          if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
          } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            v = bm.num_grays == 256 ? row[x] : uint8_t(row[x] * 255 / std::max(1, bm.num_grays - 1));
          }
          *dst++ = v;
        }
      }
    }
    glyphCache().Add(key, g);
    return g;
  }
};

// The open files and faces, by "file#index" and "file#index@size/mono";
// each lives while a typeface holds it.
std::map<std::string, std::weak_ptr<FileFace>>& fileFaces() {
  static auto* m = new std::map<std::string, std::weak_ptr<FileFace>>;
  return *m;
}
std::map<std::string, std::weak_ptr<FontFile>>& fontFiles() {
  static auto* m = new std::map<std::string, std::weak_ptr<FontFile>>;
  return *m;
}

template <class T>
std::shared_ptr<T> lookup(std::map<std::string, std::weak_ptr<T>>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return nullptr;
  if (auto p = it->second.lock()) return p;
  m.erase(it);
  return nullptr;
}

std::string fileKey(const std::string& file, int index) { return file + "#" + std::to_string(index); }

// The face of a file at a size; null when it cannot be drawn.
std::shared_ptr<FontFile> openFont(const std::string& file, int index, int size, bool mono) {
  const std::string key = fileKey(file, index) + "@" + std::to_string(size) + (mono ? "m" : "a");
  if (auto f = lookup(fontFiles(), key)) return f;
  std::shared_ptr<FileFace> ff = lookup(fileFaces(), fileKey(file, index));
  if (ff == nullptr) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (blob == nullptr) return nullptr;
    ff = std::make_shared<FileFace>();
    ff->face = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    fileFaces()[fileKey(file, index)] = ff;
  }
  hb_font_t* font = hb_font_create(ff->face);
  hb_font_set_scale(font, size * 64, size * 64);
  hb_font_set_ppem(font, unsigned(size), unsigned(size));
  hb_ft_font_set_funcs(font);
  FT_Face face = hb_ft_font_get_face(font);
  if (face == nullptr || !FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    hb_font_destroy(font);
    return nullptr;
  }
  auto f = std::make_shared<FontFile>();
  f->file = std::move(ff);
  f->font = font;
  f->face = face;
  f->mono = mono;
  f->load = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  hb_ft_font_set_load_flags(font, f->load);
  fontFiles()[key] = f;
  return f;
}

// The characters a font has, as fontconfig counts them: a bitmap of the 256
// code points of every block it has any of, in order.
class Coverage {
 public:
  Coverage(const Fontconfig& fc, const FcCharSet* cs) {
    Block b{};
    FcChar32 next = 0;
    for (FcChar32 base = fc.FcCharSetFirstPage(cs, b.bits, &next); base != FC_CHARSET_DONE;
         base = fc.FcCharSetNextPage(cs, b.bits, &next)) {
      b.base = base;
      blocks_.push_back(b);
    }
    blocks_.shrink_to_fit();
  }

  bool Has(char32_t c) const {
    const uint32_t base = uint32_t(c) & ~uint32_t(0xFF);
    auto it =
        std::lower_bound(blocks_.begin(), blocks_.end(), base, [](const Block& b, uint32_t v) { return b.base < v; });
    if (it == blocks_.end() || it->base != base) return false;
    const uint32_t low = uint32_t(c) & 0xFF;
    return (it->bits[low >> 5] >> (low & 31)) & 1;
  }

 private:
  struct Block {
    FcChar32 base;
    FcChar32 bits[FC_CHARSET_MAP_SIZE];
  };
  std::vector<Block> blocks_;
};

// A font to fall back to: its file and what it covers (shared by every
// resolved font whose fallbacks hold it).
struct Fallback {
  std::string file;
  int index = 0;
  std::shared_ptr<const Coverage> coverage;
};

std::shared_ptr<const Coverage> coverageOf(const Fontconfig& fc, const std::string& key, const FcCharSet* cs) {
  static auto* known = new std::map<std::string, std::shared_ptr<const Coverage>>;
  auto& c = (*known)[key];
  if (c == nullptr) c = std::make_shared<const Coverage>(fc, cs);
  return c;
}

// What a font name or path resolves to, with its fallbacks: found once.
struct Resolved {
  std::string file;
  int index = 0;
  double ascent = 0, descent = 0;  // of the em
  // fontconfig's fallback fonts for what was asked, best first, each with a
  // file and a character set.
  std::vector<Fallback> fallback;
};

// The fallbacks of a query, as fontconfig sorts them (fonts that add
// nothing to the ones before left out).
std::vector<Fallback> fallbacksOf(const Fontconfig& fc, FcPattern* query) {
  std::vector<Fallback> out;
  FcResult res;
  FcFontSet* set = fc.FcFontSort(nullptr, query, FcTrue, nullptr, &res);
  if (set == nullptr) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcCharSet* cs = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (fc.FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch) continue;
    if (fc.FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    fc.FcPatternGetInteger(p, FC_INDEX, 0, &index);
    Fallback f;
    f.file = reinterpret_cast<const char*>(file);
    f.index = index;
    f.coverage = coverageOf(fc, fileKey(f.file, index), cs);
    out.push_back(std::move(f));
  }
  fc.FcFontSetDestroy(set);
  out.shrink_to_fit();
  return out;
}

std::map<std::string, Resolved*>& resolvedFonts() {
  static auto* m = new std::map<std::string, Resolved*>;
  return *m;
}

base::Result<Resolved*> resolve(const std::string& font) {
  if (auto it = resolvedFonts().find(font); it != resolvedFonts().end()) return it->second;
  auto loaded = fontconfig();
  if (!loaded) return base::Fail(loaded.error());
  const Fontconfig& fc = **loaded;
  auto r = std::make_unique<Resolved>();
  FcPattern* query = nullptr;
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
    r->file = font;
    // Fallbacks for a font file: what the default family would fall back to.
    query = fc.FcNameParse(reinterpret_cast<const FcChar8*>(Typeface::kDefaultFamily));
    if (query != nullptr) {
      fc.FcConfigSubstitute(nullptr, query, FcMatchPattern);
      fc.FcDefaultSubstitute(query);
    }
  } else {
    query = fc.FcNameParse(reinterpret_cast<const FcChar8*>(font.c_str()));
    FcChar8* family = nullptr;
    if (query == nullptr || fc.FcPatternGetString(query, FC_FAMILY, 0, &family) != FcResultMatch) {
      if (query != nullptr) fc.FcPatternDestroy(query);
      return base::Fail(base::Errorf("font {} not found", base::Quote(font)));
    }
    fc.FcConfigSubstitute(nullptr, query, FcMatchPattern);
    fc.FcDefaultSubstitute(query);
    FcResult res;
    FcPattern* match = fc.FcFontMatch(nullptr, query, &res);
    bool found = false;
    if (match != nullptr) {
      // fontconfig always offers some font; it counts only when its family
      // is the one asked for (or the name is a generic one).
      FcChar8* got = nullptr;
      for (int i = 0; !found && fc.FcPatternGetString(match, FC_FAMILY, i, &got) == FcResultMatch; ++i) {
        found = fc.FcStrCmpIgnoreCase(got, family) == 0;
      }
      found = found || genericFamily(fc, family);
      FcChar8* path = nullptr;
      if (found && fc.FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        r->file = reinterpret_cast<const char*>(path);
        fc.FcPatternGetInteger(match, FC_INDEX, 0, &r->index);
      } else {
        found = false;
      }
      fc.FcPatternDestroy(match);
    }
    if (!found) {
      fc.FcPatternDestroy(query);
      return base::Fail(base::Errorf("font {} not found", base::Quote(font)));
    }
  }
  // The line's metrics, in ems.
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(r->file.c_str());
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  const bool read = blob != nullptr && FT_Init_FreeType(&lib) == 0 &&
                    FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(hb_blob_get_data(blob, nullptr)),
                                       FT_Long(hb_blob_get_length(blob)), r->index, &face) == 0;
  bool scalable = false;
  if (read) {
    scalable = FT_IS_SCALABLE(face);
    const double up = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    r->ascent = face->ascender / up;
    r->descent = -face->descender / up;
  }
  if (face != nullptr) FT_Done_Face(face);
  if (lib != nullptr) FT_Done_FreeType(lib);
  hb_blob_destroy(blob);
  if (read && scalable && query != nullptr) r->fallback = fallbacksOf(fc, query);
  if (query != nullptr) fc.FcPatternDestroy(query);
  if (!read) return base::Fail(base::Errorf("font {} is not a font file FreeType can read", base::Quote(font)));
  if (!scalable) return base::Fail(base::Errorf("font {} has no scalable outlines", base::Quote(font)));
  Resolved* kept = r.release();
  resolvedFonts()[font] = kept;
  return kept;
}

std::map<std::string, std::weak_ptr<Typeface>>& typefaces() {
  static auto* m = new std::map<std::string, std::weak_ptr<Typeface>>;
  return *m;
}

}  // namespace

struct Typeface::Impl {
  std::string font;
  Resolved* resolved = nullptr;
  int size = 0;
  bool mono = false;
  std::vector<std::shared_ptr<FontFile>> fonts;  // the font first, then fallbacks as found
  std::vector<std::string> known;                // "file#index" of each tried

  // Shaping's working storage, kept so that shaping allocates only to grow.
  hb_buffer_t* buffer = hb_buffer_create();
  std::u32string text;
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiBracketType> brackets;
  std::vector<FriBidiLevel> levels;
  std::vector<uint16_t> fontOf;
  std::vector<hb_script_t> scripts;
  struct Run {
    size_t start, len;
    int level;
    uint16_t font;
    hb_script_t script;
  };
  std::vector<Run> runs;
  std::vector<size_t> order;

  ~Impl() { hb_buffer_destroy(buffer); }

  // Whether font k has every character of the cluster that must show.
  bool covers(size_t k, const char32_t* c, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      if (!ignorable(c[i]) && !fonts[k]->Has(c[i])) return false;
    }
    return true;
  }

  // The font for a cluster: the first that has all of it, looking through
  // the fallbacks when none open does; else the first with its base letter;
  // else the font itself (its missing-glyph box).
  uint16_t fontFor(const char32_t* c, size_t n) {
    for (size_t k = 0; k < fonts.size(); ++k) {
      if (covers(k, c, n)) return uint16_t(k);
    }
    for (const Fallback& fb : resolved->fallback) {
      if (fonts.size() >= 0xFFFF) break;
      bool all = true;
      for (size_t j = 0; j < n && all; ++j) all = ignorable(c[j]) || fb.coverage->Has(c[j]);
      if (!all) continue;
      std::string key = fileKey(fb.file, fb.index);
      if (std::find(known.begin(), known.end(), key) != known.end()) continue;
      known.push_back(std::move(key));
      auto f = openFont(fb.file, fb.index, size, mono);
      if (f == nullptr) continue;
      fonts.push_back(std::move(f));
      if (covers(fonts.size() - 1, c, n)) return uint16_t(fonts.size() - 1);
    }
    for (size_t k = 0; k < fonts.size(); ++k) {
      if (fonts[k]->Has(c[0])) return uint16_t(k);
    }
    return 0;
  }
};

Typeface::Typeface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Typeface::~Typeface() = default;

base::Result<std::shared_ptr<Typeface>> Typeface::Open(const std::string& font, int size, int fitHeight, bool mono) {
  auto r = resolve(font);
  if (!r) return base::Fail(r.error());
  Resolved& res = **r;
  // The default size is the largest whose line fits.
  if (size <= 0) {
    const double line = res.ascent + res.descent > 0.1 ? res.ascent + res.descent : 1.0;
    size = std::clamp(int(std::floor(std::max(fitHeight, 1) / line)), 1, 1000);
  }
  const std::string key = font + "@" + std::to_string(size) + (mono ? "m" : "a");
  if (auto t = lookup(typefaces(), key)) return t;

  auto impl = std::make_unique<Impl>();
  impl->font = font;
  impl->resolved = &res;
  impl->size = size;
  impl->mono = mono;
  auto first = openFont(res.file, res.index, size, mono);
  if (first == nullptr)
    return base::Fail(base::Errorf("font {} cannot be drawn at {} pixels", base::Quote(font), size));
  impl->fonts.push_back(std::move(first));
  impl->known.push_back(fileKey(res.file, res.index));
  std::shared_ptr<Typeface> t(new Typeface(std::move(impl)));
  t->size_ = size;
  t->ascent_ = int(std::lround(res.ascent * size));
  t->descent_ = int(std::lround(res.descent * size));
  typefaces()[key] = t;
  return t;
}

base::Result<std::shared_ptr<Typeface>> Typeface::At(int size) {
  return Open(impl_->font, std::max(size, 1), 0, impl_->mono);
}

void Typeface::Shape(std::string_view s, ShapedLine& out) {
  Impl& m = *impl_;
  out.glyphs.clear();
  out.width = 0;
  out.rtl = false;
  m.text.clear();
  for (size_t i = 0; i < s.size();) {
    const char32_t c = NextChar(s, i);
    if (!controlChar(c)) m.text.push_back(c);
  }
  const size_t n = m.text.size();
  if (n == 0) return;
  const auto* chars = reinterpret_cast<const FriBidiChar*>(m.text.data());

  // The embedding level of each character; the paragraph's direction from
  // its first strong letter. Below U+0590 no character reads right to left,
  // and a text of those alone is all at level 0.
  m.levels.resize(n);
  FriBidiParType dir = FRIBIDI_PAR_LTR;
  if (std::any_of(m.text.begin(), m.text.end(), [](char32_t c) { return c >= 0x0590; })) {
    m.types.resize(n);
    m.brackets.resize(n);
    fribidi_get_bidi_types(chars, FriBidiStrIndex(n), m.types.data());
    fribidi_get_bracket_types(chars, FriBidiStrIndex(n), m.types.data(), m.brackets.data());
    dir = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(m.types.data(), m.brackets.data(), FriBidiStrIndex(n), &dir,
                                            m.levels.data()) == 0) {
      dir = FRIBIDI_PAR_LTR;
      std::fill(m.levels.begin(), m.levels.end(), FriBidiLevel(0));
    }
  } else {
    std::fill(m.levels.begin(), m.levels.end(), FriBidiLevel(0));
  }
  out.rtl = FRIBIDI_IS_RTL(dir);

  // Each cluster's font, and each character's script (marks, digits and
  // punctuation take the script around them).
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  m.fontOf.resize(n);
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && extendsCluster(uf, m.text[j - 1], m.text[j])) ++j;
    std::fill(m.fontOf.begin() + std::ptrdiff_t(i), m.fontOf.begin() + std::ptrdiff_t(j),
              m.fontFor(m.text.data() + i, j - i));
    i = j;
  }
  m.scripts.resize(n);
  hb_script_t last = HB_SCRIPT_INVALID;
  for (size_t i = 0; i < n; ++i) {
    hb_script_t sc = hb_unicode_script(uf, m.text[i]);
    if (sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN) sc = last;
    m.scripts[i] = sc;
    if (sc != HB_SCRIPT_INVALID) last = sc;
  }
  hb_script_t next = HB_SCRIPT_COMMON;
  for (size_t i = n; i-- > 0;) {
    if (m.scripts[i] == HB_SCRIPT_INVALID) m.scripts[i] = next;
    next = m.scripts[i];
  }

  // Runs of one level, font and script, in the text's order.
  m.runs.clear();
  for (size_t i = 0; i < n; ++i) {
    const int level = m.levels[i];
    if (m.runs.empty() || m.runs.back().level != level || m.runs.back().font != m.fontOf[i] ||
        m.runs.back().script != m.scripts[i]) {
      m.runs.push_back({i, 0, level, m.fontOf[i], m.scripts[i]});
    }
    ++m.runs.back().len;
  }
  // In the order they show: from the highest level down to the lowest odd
  // one, every stretch of runs at that level or above turns round.
  m.order.resize(m.runs.size());
  for (size_t k = 0; k < m.order.size(); ++k) m.order[k] = k;
  int high = 0, lowOdd = 1 << 30;
  for (const auto& r : m.runs) {
    high = std::max(high, r.level);
    if (r.level % 2 == 1) lowOdd = std::min(lowOdd, r.level);
  }
  for (int level = high; level >= lowOdd; --level) {
    for (size_t k = 0; k < m.order.size();) {
      if (m.runs[m.order[k]].level < level) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < m.order.size() && m.runs[m.order[e]].level >= level) ++e;
      std::reverse(m.order.begin() + std::ptrdiff_t(k), m.order.begin() + std::ptrdiff_t(e));
      k = e;
    }
  }

  // Each run shaped in its direction, its glyphs left to right.
  hb_position_t pen = 0;
  for (size_t k : m.order) {
    const Impl::Run& r = m.runs[k];
    FontFile& f = *m.fonts[r.font];
    hb_buffer_clear_contents(m.buffer);
    hb_buffer_add_utf32(m.buffer, reinterpret_cast<const uint32_t*>(m.text.data()), int(n), unsigned(r.start),
                        int(r.len));
    hb_buffer_set_direction(m.buffer, r.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(m.buffer, r.script);
    hb_buffer_guess_segment_properties(m.buffer);
    hb_shape(f.font, m.buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(m.buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(m.buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      GlyphRef glyph = f.Glyph(info[g].codepoint);
      if (glyph->width > 0 && glyph->height > 0) {
        out.glyphs.push_back({int(std::lround((pen + pos[g].x_offset) / 64.0)),
                              int(std::lround(pos[g].y_offset / 64.0)), std::move(glyph)});
      }
      pen += pos[g].x_advance;
    }
  }
  out.width = int(std::lround(pen / 64.0));
}

void ReleaseFontLookup() {
  FontconfigLoaded& s = fontconfigState();
  if (s.handle == nullptr) return;
  // Nothing of fontconfig's is held past a lookup, so nothing refers to its
  // caches when they go.
  s.fc.FcFini();
  base::CloseLibrary(s.handle);
  s = FontconfigLoaded{};
}

GlyphCacheUse GlyphCacheInUse() { return glyphCache().Use(); }
void SetGlyphCacheLimit(size_t bytes) { glyphCache().Limit(bytes); }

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
