/*
 * Tests console::Display, which draws a monochrome picture on a terminal with two pixels per
 * character cell, one above the other, held in a grid of code points. A blank cell is 0x20, an
 * upper pixel alone 0x2580, a lower one 0x2584, and both 0x2588. Refresh writes the grid row by
 * row as UTF-8 after a 10-byte prefix, and Halt writes a 10-byte closing sequence. newDisplay and
 * New take the window size from a terminal descriptor, while Pty, Capture and FdSwap supply a
 * sized terminal, a readable pipe and a temporary redirect.
 */
#include "display/console/console.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixel/color.h"

namespace {

// A pseudo-terminal of the given window size.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = uint16_t(cols);
    ws.ws_row = uint16_t(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty failed";
  }
  ~Pty() {
    close(slave);
    close(master);
  }
};

// A pipe whose read end collects what the display writes.
struct Capture {
  int fds[2] = {-1, -1};
  Capture() {
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    // The read end does not block, so take returns what is buffered instead of waiting. Output
    // between two takes must fit in the pipe, because the test thread both writes and reads.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Capture() {
    close(fds[0]);
    close(fds[1]);
  }
  int out() const { return fds[1]; }
  std::string take() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
  }
};

// Puts `replacement` on descriptor fd for the lifetime of the object.
struct FdSwap {
  int fd;
  int saved;
  // dup keeps the original descriptor so the destructor can put it back.
  FdSwap(int fd_, int replacement) : fd(fd_), saved(dup(fd_)) { dup2(replacement, fd); }
  ~FdSwap() {
    dup2(saved, fd);
    close(saved);
  }
};

std::shared_ptr<console::Display> makeConsole(int cols, int rows, int out) {
  // The pseudo-terminal is closed when this returns, and the display goes on working from what
  // newDisplay read and from out.
  Pty pty(cols, rows);
  auto d = console::newDisplay(pty.slave, out);
  if (!d) {
    ADD_FAILURE() << d.error().Message();
    return nullptr;
  }
  return *d;
}

config::Display block(const std::string& name) {
  config::Display cfg;
  cfg.Name = name;
  cfg.Type = "console";
  return cfg;
}

const image::Color on = pixel::Monochrome(1);
const image::Color off = pixel::Monochrome(0);

TEST(Console, GeometryOfAnEightyByTwentyFourTerminal) {
  auto d = makeConsole(80, 24, -1);
  ASSERT_NE(d, nullptr);
  // Bounds count pixels at two rows per cell, so 24 rows give a height of 48. Size counts cells,
  // giving 80 * 24 = 1920 grid entries.
  EXPECT_EQ(d->Bounds(), image::Rect(0, 0, 80, 48));
  EXPECT_EQ(d->Size(), image::Pt(80, 24));
  EXPECT_EQ(d->String(), "80x24 console");
  EXPECT_EQ(d->Columns(), 80);
  EXPECT_EQ(d->Rows(), 24);
  EXPECT_EQ(d->Grid().Pix.size(), 1920u);
  EXPECT_EQ(d->Grid().Stride, 80);
  EXPECT_EQ(d->ColorModel(), pixel::MonochromeModel);
  for (int32_t ch : d->Grid().Pix) ASSERT_EQ(ch, 0x20);
}

TEST(Console, WindowSizeComesFromTheTerminal) {
  for (auto [c, r] : {std::pair{2, 1}, {132, 50}, {1, 200}}) {
    auto d = makeConsole(c, r, -1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Size(), image::Pt(c, r));
    EXPECT_EQ(d->Bounds(), image::Rect(0, 0, c, 2 * r));
  }
}

TEST(Console, HalvesOfACell) {
  console::Display d(80, 24, -1);
  struct Step {
    int x, y;
    image::Color c;
    int32_t cell;
  };
  // Each step sets one half of cell 0, and the expected value shows which halves are now lit, from
  // upper only through both and back to blank.
  const std::vector<Step> steps = {
      {0, 0, on, 0x2580}, {0, 1, on, 0x2588}, {0, 0, off, 0x2584}, {0, 1, off, 0x20},
      {0, 1, on, 0x2584}, {0, 0, on, 0x2588}, {0, 1, off, 0x2580}, {0, 0, off, 0x20},
  };
  for (const auto& s : steps) {
    d.Set(s.x, s.y, s.c);
    ASSERT_EQ(d.Grid().Pix[0], s.cell) << s.x << "," << s.y;
    // Both halves read back what the cell shows.
    const bool upper = s.cell == 0x2580 || s.cell == 0x2588, lower = s.cell == 0x2584 || s.cell == 0x2588;
    EXPECT_EQ(d.At(0, 0), upper ? on : off);
    EXPECT_EQ(d.At(0, 1), lower ? on : off);
  }
  d.Set(5, 47, on);
  // y = 47 is the lower half of row 23, so the offset is 23 * 80 + 5 = 1845.
  EXPECT_EQ(d.Grid().Pix[1845], 0x2584);
  EXPECT_EQ(d.Grid().PixOffset(5, 47), 1845);
  EXPECT_EQ(d.At(5, 47), on);
  EXPECT_EQ(d.At(5, 46), off);
}

TEST(Console, OutsidePointsAreIgnoredAndReadOff) {
  console::Display d(80, 24, -1);
  const auto before = d.Grid().Pix;
  // Every point outside 80 by 48, including the far corner, leaves the grid unchanged and reads
  // back off with zero alpha.
  for (auto [x, y] : {std::pair{80, 0}, {0, 48}, {-1, 0}, {0, -1}, {-1, -1}, {80, 48}}) {
    d.Set(x, y, on);
    const image::Color c = d.At(x, y);
    EXPECT_EQ(c, off) << x << "," << y;
    EXPECT_EQ(c.RGBA().A, 0u);
  }
  EXPECT_EQ(d.Grid().Pix, before);
}

TEST(Console, SetUsesTheMonochromeThreshold) {
  console::Display d(4, 1, -1);
  // Grey 129 lights a pixel and grey 128 does not.
  d.Set(0, 0, pixel::RGB888{129, 129, 129});
  d.Set(1, 0, pixel::RGB888{128, 128, 128});
  d.Set(2, 0, pixel::Monochrome(2));  // any non-zero monochrome value is on
  EXPECT_EQ(d.Grid().Pix, (std::vector<int32_t>{0x2580, 0x20, 0x2580, 0x20}));
  d.Set(0, 0, pixel::RGB888{128, 128, 128});
  EXPECT_EQ(d.Grid().Pix[0], 0x20);
}

TEST(Console, RefreshBytes) {
  Capture cap;
  console::Display d(2, 1, cap.out());
  d.Set(0, 0, on);
  ASSERT_TRUE(d.Refresh());
  EXPECT_EQ(cap.take(), std::string("\x1b[?25l\x1b[2J\xe2\x96\x80 \n"));

  // In this 3 by 2 grid, (1, 1) and (1, 3) are the lower halves of cells (1, 0) and (1, 1).
  // Together, (2, 0) and (2, 1) fill cell (2, 0) completely.
  console::Display g(3, 2, cap.out());
  g.Set(0, 0, on);
  g.Set(1, 1, on);
  g.Set(2, 0, on);
  g.Set(2, 1, on);
  g.Set(1, 3, on);
  const std::string want =
      "\x1b[?25l\x1b[2J"
      "\xe2\x96\x80\xe2\x96\x84\xe2\x96\x88\n"
      " \xe2\x96\x84 \n";
  ASSERT_TRUE(g.Refresh());
  EXPECT_EQ(cap.take(), want);
  // The same grid gives the same bytes again; a change shows in the next one.
  ASSERT_TRUE(g.Refresh());
  EXPECT_EQ(cap.take(), want);
  g.Set(2, 1, off);
  ASSERT_TRUE(g.Refresh());
  EXPECT_EQ(cap.take(), "\x1b[?25l\x1b[2J\xe2\x96\x80\xe2\x96\x84\xe2\x96\x80\n \xe2\x96\x84 \n");
}

// Refresh writes whatever code points the grid holds, not only the four blocks.
TEST(Console, RefreshEncodesAnyCodePointOfTheGrid) {
  Capture cap;
  console::Display d(4, 1, cap.out());
  auto& pix = const_cast<console::textImage&>(d.Grid()).Pix;
  pix = {'A', 0xE9, 0x2591, 0x1F600};
  ASSERT_TRUE(d.Refresh());
  EXPECT_EQ(cap.take(), "\x1b[?25l\x1b[2JA\xc3\xa9\xe2\x96\x91\xf0\x9f\x98\x80\n");
}

TEST(Console, RefreshOfAnEmptyGridWritesBlankRows) {
  Capture cap;
  console::Display d(80, 24, cap.out());
  ASSERT_TRUE(d.Refresh());
  std::string want = "\x1b[?25l\x1b[2J";
  // Unset cells are spaces, so each of the 24 rows is 80 spaces and a newline.
  for (int r = 0; r < 24; ++r) want += std::string(80, ' ') + "\n";
  EXPECT_EQ(cap.take(), want);
}

TEST(Console, HaltBytesAndErrors) {
  Capture cap;
  console::Display d(2, 1, cap.out());
  d.Set(0, 0, on);
  ASSERT_TRUE(d.Halt());
  EXPECT_EQ(cap.take(), "\x1b[?25h\x1b[2J");
  EXPECT_EQ(d.Grid().Pix[0], 0x2580);  // the grid is kept

  // Output that cannot be written: Refresh ignores it, Halt reports it.
  const int ro = open("/dev/null", O_RDONLY);
  console::Display broken(2, 1, ro);
  EXPECT_TRUE(broken.Refresh());
  auto st = broken.Halt();
  ASSERT_FALSE(st);
  EXPECT_EQ(base::ErrnoOf(st.error()), EBADF);
  EXPECT_EQ(st.error().Message(), "write /dev/stdout: bad file descriptor");
  close(ro);
}

TEST(Console, ZeroSizedTerminal) {
  Capture cap;
  auto d = makeConsole(0, 0, cap.out());
  ASSERT_NE(d, nullptr);
  d->Set(0, 0, on);
  EXPECT_EQ(d->At(0, 0), off);
  ASSERT_TRUE(d->Refresh());
  EXPECT_EQ(cap.take(), "\x1b[?25l\x1b[2J");
  EXPECT_EQ(d->String(), "0x0 console");
}

// A terminal may report any window size up to 65535 x 65535 cells; beyond a
// sane bound set-up fails instead of reserving gigabytes for the grid.
TEST(Console, HugeWindowIsRefused) {
  for (auto [c, r] : {std::pair{65535, 65535}, {1001, 24}, {80, 1001}}) {
    Pty pty(c, r);
    auto d = console::newDisplay(pty.slave, -1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(),
              fmt::format("console: terminal window of {}x{} cells is larger than 1000x1000", c, r));
  }
  // 1000 by 1000 is still accepted; one more cell in either direction is not.
  auto largest = makeConsole(1000, 1000, -1);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->Size(), image::Pt(1000, 1000));
}

TEST(Console, OddPixelHeightIsExtended) {
  // An odd pixel height is rounded up to whole cells: 3 rows need 2 cells, so the grid has 3 * 2 =
  // 6 entries, and (2, 3) lands in index 5 as a lower half.
  console::textImage t(image::Rect(0, 0, 3, 3));
  EXPECT_EQ(t.Rect, image::Rect(0, 0, 3, 4));
  EXPECT_EQ(t.Pix.size(), 6u);
  t.Set(2, 3, on);
  EXPECT_EQ(t.Pix[5], 0x2584);
}

TEST(Console, NewUsesStandardInputAndOutput) {
  Pty pty(80, 24);
  Capture cap;
  base::Result<display::DisplayPtr> d = base::Fail(base::New("not made"));
  {
    FdSwap in(STDIN_FILENO, pty.slave);
    d = console::New(block("tty"));
  }
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->String(), "80x24 console");
  (*d)->Set(0, 0, on);
  {
    // Standard output is swapped only around Refresh and Halt, after New, so the bytes reach the
    // pipe only if the display writes to descriptor 1 at that time.
    FdSwap out(STDOUT_FILENO, cap.out());
    ASSERT_TRUE((*d)->Refresh());
    ASSERT_TRUE((*d)->Halt());
  }
  const std::string got = cap.take();
  // 10 prefix bytes, 3 for the upper-half cell, the rest of row 0 as 79 spaces and a newline, 23
  // blank rows of 81 bytes, and 10 bytes from Halt.
  ASSERT_EQ(got.size(), 10 + 3 + 79 + 1 + 23 * 81 + 10);
  EXPECT_EQ(got.substr(0, 13), "\x1b[?25l\x1b[2J\xe2\x96\x80");
  EXPECT_EQ(got.substr(got.size() - 10), "\x1b[?25h\x1b[2J");
}

TEST(Console, NotATerminal) {
  Pty pty(80, 24);
  const int file = open("/dev/null", O_RDONLY);
  base::Result<display::DisplayPtr> d;
  {
    // Standard output a terminal does not help when standard input is redirected.
    FdSwap out(STDOUT_FILENO, pty.slave);
    FdSwap in(STDIN_FILENO, file);
    d = console::New(block("tty"));
  }
  close(file);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "console: not a terminal");
}

TEST(Console, RegisteredUnderConsole) {
  Pty pty(40, 10);
  base::Result<display::DisplayPtr> d = base::Fail(base::New("not made"));
  {
    FdSwap in(STDIN_FILENO, pty.slave);
    // display::New picks the console by Type, and Lookup then finds the same object under the
    // block's Name.
    d = display::New(block("term"));
  }
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->String(), "40x10 console");
  auto found = display::Lookup("term");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), d->get());
}

}  // namespace
