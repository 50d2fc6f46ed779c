// Titles in the scripts a music library holds, drawn by the text visual with
// the fonts the package brings, each compared pixel for pixel with a
// reference picture in tests/data/scripts/.
//
// The fonts are pinned: before anything asks fontconfig, this program points
// it (FONTCONFIG_FILE) at a configuration of its own whose only font folder
// holds links to the files below, so another installed font cannot change
// what fontconfig picks. A title whose font file is missing is skipped with
// the file named.
//
// The references were made once by running this program with
// SONDRIL_WRITE_REFERENCES set to a folder (each picture written there
// instead of compared), and each was checked by eye at eight times its size
// (joined Arabic letters read right to left, Hebrew right to left, Devanagari
// conjuncts and vowel signs, Thai marks above and below their letters, the
// mixed title with each run in its order) before it was copied into
// tests/data/scripts/.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/decode.h"
#include "sim/png.h"
#include "visual/canvas.h"
#include "visual/kinds.h"
#include "visual/typeface.h"

namespace visual {
namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* const kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
const char* const kGaruda = "/usr/share/fonts/truetype/tlwg/Garuda.ttf";
const char* const kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

bool exists(const char* path) { return ::access(path, R_OK) == 0; }

// The private font configuration, made before main runs.
struct PinnedFonts {
  std::string dir;
  PinnedFonts() {
    char tmpl[] = "/tmp/sondril-fonts-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    ::mkdir((dir + "/fonts").c_str(), 0700);
    for (const char* f : {kDejaVu, kHei, kLohit, kGaruda, kSymbola}) {
      if (!exists(f)) continue;
      const std::string name = std::string(f).substr(std::string(f).rfind('/'));
      if (::symlink(f, (dir + "/fonts" + name).c_str()) != 0) std::perror("symlink");
    }
    std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                       << "<fontconfig><dir>" << dir << "/fonts</dir><cachedir>" << dir
                                       << "/cache</cachedir></fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
  }
  ~PinnedFonts() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
} pinned;

const std::string& data() {
  static const std::string d = std::getenv("SONDRIL_TESTDATA") ? std::getenv("SONDRIL_TESTDATA") : ".";
  return d;
}

// The canvas as a grey picture.
sim::Picture picture(const Canvas& c) {
  const image::Rectangle b = c.img.Bounds();
  sim::Picture p(b.Dx(), b.Dy());
  for (int y = 0; y < b.Dy(); ++y) {
    for (int x = 0; x < b.Dx(); ++x) {
      const auto px = c.img.PixelAt(x, y);
      p.Put(x, y, {px.R, px.G, px.B});
    }
  }
  return p;
}

base::Result<sim::Picture> readPNG(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Fail(base::Errorf("cannot open {}", path));
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  auto d = image::Decode(bytes);
  if (!d) return base::Fail(d.error());
  const image::Rectangle b = d->Picture->Bounds();
  sim::Picture p(b.Dx(), b.Dy());
  for (int y = 0; y < b.Dy(); ++y) {
    for (int x = 0; x < b.Dx(); ++x) {
      const auto c = d->Picture->At(b.Min.X + x, b.Min.Y + y).RGBA();
      p.Put(x, y, {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8)});
    }
  }
  return p;
}

struct Title {
  const char* name;  // of the reference picture
  const char* text;
  const char* font;  // the file its letters need besides DejaVu Sans
};

const Title kTitles[] = {
    {"latin", "Für Elise, Café Noir", kDejaVu},      {"cyrillic", "Кино – Группа крови", kDejaVu},
    {"greek", "Μίκης Θεοδωράκης", kDejaVu},          {"chinese", "王菲 – 红豆", kHei},
    {"japanese", "宇多田ヒカル – 花束を君に", kHei}, {"korean", "아이유 – 좋은 날", kHei},
    {"arabic", "أم كلثوم – سلام", kDejaVu},          {"hebrew", "שלום חברים", kDejaVu},
    {"devanagari", "नमस्ते क्षत्रिय", kLohit},           {"thai", "สวัสดีครับ ผู้ใหญ่", kGaruda},
    {"mixed", "Live at القاهرة 1967", kDejaVu},      {"emoji", "Happy 😀 ♫", kSymbola},
};

class ScriptsTest : public testing::TestWithParam<Title> {};

TEST_P(ScriptsTest, DrawnAsItsReference) {
  const Title& t = GetParam();
  for (const char* f : {kDejaVu, t.font}) {
    if (!exists(f)) GTEST_SKIP() << "font file " << f << " is not installed (scripts/setup installs it)";
  }
  // A line of an anti-aliased colour panel; the start alignment puts a
  // right-to-left title at the right edge.
  auto d = install("line", std::make_shared<Canvas>(200, 22, false));
  auto v = must("text", {{"display", "line"}, {"size", "16"}, {"scroll", "none"}});
  At at;
  at.state = song(t.text);
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  const sim::Picture got = picture(*d);
  const std::string file = std::string(t.name) + ".png";
  if (const char* out = std::getenv("SONDRIL_WRITE_REFERENCES")) {
    ASSERT_TRUE(sim::WritePNG(std::string(out) + "/" + file, got));
    GTEST_SKIP() << "reference written to " << out;
  }
  auto want = readPNG(data() + "/scripts/" + file);
  ASSERT_TRUE(want) << want.error().Message();
  ASSERT_EQ(want->Width, got.Width);
  ASSERT_EQ(want->Height, got.Height);
  // Each pixel as in the reference, give or take a few levels of coverage:
  // FreeType's fixed-point arithmetic on a 32-bit board (armhf) makes an
  // edge pixel a level or two lighter or darker here and there. A missing
  // glyph, an unjoined letter or a wrong order moves far more, by far more.
  int wrong = 0;
  for (int y = 0; y < got.Height; ++y) {
    for (int x = 0; x < got.Width; ++x) {
      const auto g = got.At(x, y), w = want->At(x, y);
      for (size_t i = 0; i < 3; ++i) wrong += std::abs(int(g[i]) - int(w[i])) > 8;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels differ from " << file;
}

INSTANTIATE_TEST_SUITE_P(Titles, ScriptsTest, testing::ValuesIn(kTitles),
                         [](const auto& info) { return std::string(info.param.name); });

// The glyphs of a title shaped with a face, as (x, bitmap) pairs.
std::vector<std::pair<int, std::vector<uint8_t>>> glyphs(Typeface& f, const char* text) {
  ShapedLine line;
  f.Shape(text, line);
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (const auto& p : line.glyphs) {
    const GlyphImage& g = *p.glyph;
    out.emplace_back(p.x, std::vector<uint8_t>(g.pixels.get(), g.pixels.get() + g.width * g.height));
  }
  return out;
}

TEST(Shaping, RightToLeftLettersRunFromTheRight) {
  if (!exists(kDejaVu)) GTEST_SKIP() << "font file " << kDejaVu << " is not installed";
  auto face = Typeface::Open("DejaVu Sans", 16, 0, false);
  ASSERT_TRUE(face) << face.error().Message();
  // Alef then bet: the alef is drawn right of the bet; "ab" keeps a left of b.
  const auto alef = glyphs(**face, "א"), bet = glyphs(**face, "ב");
  const auto both = glyphs(**face, "אב");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].second, bet[0].second);
  EXPECT_EQ(both[1].second, alef[0].second);
  ShapedLine line;
  (*face)->Shape("אב", line);
  EXPECT_TRUE(line.rtl);
  (*face)->Shape("ab אב", line);
  EXPECT_FALSE(line.rtl);  // its first strong letter is Latin
  // Arabic letters join: seen in a word, a letter is not its lone form.
  const auto seen = glyphs(**face, "س"), word = glyphs(**face, "سلام");
  ASSERT_FALSE(word.empty());
  EXPECT_NE(word.back().second, seen[0].second);  // the seen begins the word at the right
}

TEST(Shaping, ABaseLetterAndItsMarkComeFromOneFont) {
  // DejaVu Sans has the combining acute but no Hangul: the acute over a
  // Hangul syllable comes from the fallback font that has the syllable.
  for (const char* f : {kDejaVu, kHei}) {
    if (!exists(f)) GTEST_SKIP() << "font file " << f << " is not installed";
  }
  auto face = Typeface::Open("DejaVu Sans", 16, 0, false);
  auto hei = Typeface::Open(kHei, 16, 0, false);
  ASSERT_TRUE(face && hei);
  const char* text = "\xED\x95\x9C\xCC\x81";  // U+D55C U+0301
  const auto mixed = glyphs(**face, text), alone = glyphs(**hei, text);
  EXPECT_EQ(mixed, alone);
  ASSERT_EQ(mixed.size(), 2u);
  // One acute from DejaVu would differ.
  const auto dejavu = glyphs(**face, "q\xCC\x81");
  ASSERT_EQ(dejavu.size(), 2u);
  EXPECT_NE(mixed[1].second, dejavu[1].second);
}

// Whether this process has a file whose name holds `name` mapped.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kLeakChecker = true;  // keeps fontconfig mapped to name its leaks
#else
constexpr bool kLeakChecker = false;
#endif

// Once the fonts are found, fontconfig goes; a title that needs a fallback
// font later still gets the one it got before, from what was kept of
// fontconfig's answer, and a new font name brings fontconfig back.
TEST(Shaping, FallbacksAfterFontconfigIsReleasedAreTheSame) {
  for (const char* f : {kDejaVu, kHei}) {
    if (!exists(f)) GTEST_SKIP() << "font file " << f << " is not installed";
  }
  const char* korean = "아이유 – 좋은 날";
  auto hei = Typeface::Open(kHei, 15, 0, false);
  ASSERT_TRUE(hei) << hei.error().Message();
  const auto alone = glyphs(**hei, korean);
  auto face = Typeface::Open("DejaVu Sans", 15, 0, false);
  ASSERT_TRUE(face) << face.error().Message();
  EXPECT_TRUE(mapped("libfontconfig.so"));

  ReleaseFontLookup();
  if (!kLeakChecker) {
    EXPECT_FALSE(mapped("libfontconfig.so"));
  }
  const auto mixed = glyphs(**face, korean);
  ASSERT_EQ(mixed.size(), alone.size());
  // The Hangul from WenQuanYi, as that font draws it alone; the dash and
  // the spaces DejaVu Sans has.
  size_t same = 0;
  for (size_t i = 0; i < mixed.size(); ++i) same += mixed[i].second == alone[i].second;
  EXPECT_EQ(same, mixed.size() - 1) << "all but the dash";

  // Another name of the same font, looked up anew.
  auto other = Typeface::Open("DejaVu Sans:style=Book", 15, 0, false);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_TRUE(mapped("libfontconfig.so"));
  EXPECT_EQ(glyphs(**other, korean), mixed);
}

TEST(Shaping, ARightToLeftMarqueeMovesRight) {
  if (!exists(kDejaVu)) GTEST_SKIP() << "font file " << kDejaVu << " is not installed";
  auto d = install("line", std::make_shared<Canvas>(40, 16, true));
  auto v = must("text", {{"display", "line"}, {"size", "12"}});
  At at;
  at.state = song("שלום חברים ושלום לכולם");
  at.state.state = player::PlayState::Pause;
  v->Show();
  ASSERT_TRUE(v->Render(at.ctx()));
  // The title's start (its right end) shows first, against the right edge.
  bool right = false;
  for (int y = 0; y < 16; ++y) right = right || d->Lit(39, y) || d->Lit(38, y);
  EXPECT_TRUE(right);
  std::vector<std::string> before;
  for (int y = 0; y < 16; ++y) before.push_back(d->Row(y));
  at.now += detail::kMarqueePause;
  ASSERT_TRUE(v->Render(at.ctx()));
  // One step on, every row is the last one moved right by a pixel.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(d->Row(y).substr(1), before[size_t(y)].substr(0, 39)) << y;
}

}  // namespace
}  // namespace visual
