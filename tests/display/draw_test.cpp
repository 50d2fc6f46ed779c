#include "display/draw.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/log.h"
#include "image/decode.h"
#include "image/generate.h"
#include "image/image.h"
#include "test_display.h"

namespace {

std::string dataPath(const std::string& name) {
  const char* dir = std::getenv("SONDRIL_TESTDATA");
  return std::filesystem::absolute(std::string(dir != nullptr ? dir : "tests/data") + "/" + name).string();
}

// Captures the process-wide logger in a temporary file at trace level.
class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    base::log::SetOutput(fileno(file_));
    base::log::SetTerminalLayout(false);
    base::log::SetLevel(base::log::Level::Trace);
  }
  void TearDown() override {
    base::log::SetOutput(2);
    base::log::SetLevel(base::log::Level::Info);
    std::fclose(file_);
  }
  std::string logged() {
    std::fflush(file_);
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = ::pread(fileno(file_), buf, sizeof buf, off)) > 0) {
      out.append(buf, size_t(n));
      off += n;
    }
    return out;
  }
  // The log lines without their time field.
  std::vector<std::string> entries() {
    std::vector<std::string> lines;
    std::string all = logged();
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      std::string line = all.substr(start, end - start);
      size_t level = line.find("level=");
      lines.push_back(level == std::string::npos ? line : line.substr(level));
      start = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }
  FILE* file_ = nullptr;
};

image::Gray picture() {
  image::Gray g(image::Rect(0, 0, 4, 2));
  g.SetPixel(1, 1, image::GrayColor{0xFF});
  return g;
}

TEST_F(Drawing, PrefersDrawImageOverDrawImageAt) {
  image::Gray img = picture();
  testdisplay::WithBoth both;
  display::DrawImage(both, img);
  EXPECT_EQ(both.calls, std::vector<std::string>{"DrawImage"});
  EXPECT_EQ(both.drawn, &img);

  testdisplay::WithDrawImageAt at;
  display::DrawImage(at, img);
  EXPECT_EQ(at.calls, std::vector<std::string>{"DrawImageAt(0,0)"});
  EXPECT_EQ(at.drawn, &img);

  testdisplay::Plain plain;
  display::DrawImage(plain, img);
  EXPECT_EQ(plain.sets, 0);  // no pixel-by-pixel fallback
  EXPECT_EQ(plain.frame.At(1, 1), image::Color(image::GrayColor{0}));

  EXPECT_EQ(entries(),
            (std::vector<std::string>{"level=trace msg=\"using DrawImage\"", "level=trace msg=\"using DrawImageAt\"",
                                      "level=trace msg=\"using slow cooked draw\""}));
}

TEST_F(Drawing, DrawingFailureIsAWarningWithTheError) {
  image::Gray img = picture();
  testdisplay::WithDrawImage d;
  d.fail = "spi write failed";
  display::DrawImage(d, img);
  testdisplay::WithDrawImageAt at;
  at.fail = "window";
  display::DrawImage(at, img);
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "level=trace msg=\"using DrawImage\"",
                           "level=warning msg=\"image draw failed\" error=\"spi write failed\"",
                           "level=trace msg=\"using DrawImageAt\"",
                           "level=warning msg=\"image draw failed\" error=window",
                       }));
}

TEST_F(Drawing, DrawImageFileDecodesByContentAndDraws) {
  // DrawImage hands over a picture that lives only during the call; look at it there.
  struct Looker : testdisplay::WithDrawImage {
    base::Status DrawImage(const image::Image& img) override {
      bounds = img.Bounds();
      rgba = dynamic_cast<const image::RGBA*>(&img) != nullptr;
      return testdisplay::WithDrawImage::DrawImage(img);
    }
    image::Rectangle bounds;
    bool rgba = false;
  } looker;
  base::Status st = display::DrawImageFile(looker, dataPath("jpeg-named.png"));
  ASSERT_TRUE(st) << st.error().Message();
  // The 16 x 16 picture cut to what the 4 x 2 display shows.
  EXPECT_EQ(looker.bounds, image::Rect(0, 0, 4, 2));
  EXPECT_TRUE(looker.rgba);  // decoded as JPEG despite the name

  // A drawing failure is logged, not returned.
  looker.fail = "panel gone";
  st = display::DrawImageFile(looker, dataPath("palette-trns.png"));
  ASSERT_TRUE(st);
  EXPECT_EQ(entries().back(), "level=warning msg=\"image draw failed\" error=\"panel gone\"");
}

TEST_F(Drawing, DrawImageFileErrors) {
  // A leaked descriptor would take this, the lowest free number.
  const int lowest = ::dup(0);
  ::close(lowest);
  testdisplay::WithDrawImage d;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sondril-draw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  base::Status st = display::DrawImageFile(d, "sondril-color.png");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "open sondril-color.png: no such file or directory");
  EXPECT_EQ(base::ErrnoOf(st.error()), ENOENT);

  std::filesystem::copy_file(dataPath("text.png"), dir / "sondril-color.png");
  st = display::DrawImageFile(d, "sondril-color.png");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "image: unknown format");

  // Only a regular file is read; a FIFO without a writer does not block.
  std::filesystem::create_directory(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  for (const char* name : {"folder.png", "fifo.png"}) {
    st = display::DrawImageFile(d, name);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), std::string(name) + " is not a regular file");
  }
  EXPECT_TRUE(d.calls.empty());

  // A damaged file: the decoder's error. The data ends before the first row.
  {
    std::ifstream in(dataPath("rgba8.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, 60);
  }
  st = display::DrawImageFile(d, "cut.png");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "png: unexpected EOF");
  EXPECT_TRUE(d.calls.empty());

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);

  // Every path closed its file.
  int probe = ::dup(0);
  EXPECT_EQ(probe, lowest);
  ::close(probe);
}

// A display of any size that looks at the picture it is handed.
struct Sized : testdisplay::WithDrawImage {
  explicit Sized(int w, int h) : bounds(image::Rect(0, 0, w, h)) {}
  image::Rectangle Bounds() const override { return bounds; }
  image::Point Size() const override { return bounds.Size(); }
  base::Status DrawImage(const image::Image& img) override {
    kept = img.Bounds();
    // Every pixel shown must be the file's own.
    for (int y = 0; y < bounds.Max.Y; y++) {
      for (int x = 0; x < bounds.Max.X; x++) wrong += img.At(x, y) != whole->At(x, y);
    }
    return testdisplay::WithDrawImage::DrawImage(img);
  }
  image::Rectangle bounds;
  image::Rectangle kept;
  const image::Image* whole = nullptr;
  int wrong = 0;
};

TEST_F(Drawing, APictureFileIsDecodedAgainOnlyForADisplayThatShowsMore) {
  const generate::Bytes png = generate::PNG(64, 48, PNG_COLOR_TYPE_RGB, 8, false, generate::Noise(192));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("sondril-picture-" + std::to_string(::getpid()) + ".png")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  auto whole = image::Decode(png);
  ASSERT_TRUE(whole);

  display::PictureFile file(path, image::Rect(0, 0, 32, 32));
  const struct {
    int w, h;
    image::Rectangle kept;
    int decodes;
  } steps[] = {
      {16, 8, image::Rect(0, 0, 32, 32), 1},   // at least what the file was told to keep
      {32, 32, image::Rect(0, 0, 32, 32), 1},  // within it
      {40, 20, image::Rect(0, 0, 40, 32), 2},  // wider
      {8, 8, image::Rect(0, 0, 40, 32), 2},    {100, 100, image::Rect(0, 0, 64, 48), 3},  // all of the picture
      {64, 200, image::Rect(0, 0, 64, 48), 3},  // more display, no more picture
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    Sized d(s.w, s.h);
    d.whole = whole->Picture.get();
    ASSERT_TRUE(file.Draw(d));
    EXPECT_EQ(d.kept, s.kept);
    EXPECT_EQ(d.wrong, 0);
    EXPECT_EQ(file.Decodes(), s.decodes);
  }
  // A display that draws no pictures needs no more of it.
  testdisplay::Plain plain;
  EXPECT_TRUE(file.Draw(plain));
  EXPECT_EQ(file.Decodes(), 3);
  std::filesystem::remove(path);

  // A failure is remembered, not tried again.
  display::PictureFile missing(path);
  Sized d(4, 4);
  for (int i = 0; i < 2; i++) {
    auto st = missing.Draw(d);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "open " + path + ": no such file or directory");
  }
  EXPECT_EQ(missing.Decodes(), 1);
}

}  // namespace
