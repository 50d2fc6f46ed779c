/*
 * Renders a monochrome pixel grid on a text terminal by packing two vertically stacked pixels into
 * each character cell as a space, an upper half block, a lower half block or a full block.
 * textImage keeps one code point per cell, and its Set and At map a pixel to its cell and to the
 * half chosen by row parity. Display wraps that grid: Refresh turns it into a single frame that
 * clears the screen and writes every row, and Halt restores the terminal. A process-wide atomic
 * remembers which descriptor still has a hidden cursor, so an exit handler can show it again.
 * newDisplay sizes the grid from the window of its input terminal.
 */
#include "display/console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "display/description.h"
#include "pixel/color.h"

namespace console {

namespace {

constexpr std::string_view kRefreshStart = "\x1b[?25l\x1b[2J";
constexpr std::string_view kHalt = "\x1b[?25h\x1b[2J";

// A cell's upper pixel is lit in both the upper-half block and the full block.
bool upperOn(int32_t ch) { return ch == textImage::kUpper || ch == textImage::kFull; }
bool lowerOn(int32_t ch) { return ch == textImage::kLower || ch == textImage::kFull; }

// Inverse of upperOn and lowerOn: (true, false) gives kUpper and (false, false) gives kSpace.
int32_t cellOf(bool upper, bool lower) {
  if (upper) return lower ? textImage::kFull : textImage::kUpper;
  return lower ? textImage::kLower : textImage::kSpace;
}

// Each of the three block cells is written as a fixed three-byte sequence and a space as one byte,
// so a cell takes at most three bytes, which is what Refresh reserves for.
void appendCell(std::string& out, int32_t ch) {
  switch (ch) {
    case textImage::kUpper: out.append("\xe2\x96\x80"); break;
    case textImage::kLower: out.append("\xe2\x96\x84"); break;
    case textImage::kFull: out.append("\xe2\x96\x88"); break;
    case textImage::kSpace: out.push_back(' '); break;
    default: base::AppendRune(out, char32_t(ch)); break;  // a code point put in Pix directly
  }
}

// Writes all of s, going on after short writes and interrupted calls. Returns
// 0 or the errno of the failing write.
int writeAll(int fd, std::string_view s) {
  if (fd == STDOUT_FILENO) std::fflush(stdout);  // keep order with buffered standard output
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      // A signal that interrupts the write retries it and is not treated as a failure.
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write keeps the unwritten tail for the next round.
    s.remove_prefix(size_t(n));
  }
  return 0;
}

}  // namespace

textImage::textImage(image::Rectangle r) : Rect(r) {
  // An odd height is rounded up so the last pixel row still has a cell: a 10x5 rectangle becomes
  // 10x6, giving 30 cells.
  if (Rect.Dy() % 2 != 0) Rect.Max.Y++;
  Stride = Rect.Dx();
  Pix.assign(size_t(Rect.Dx()) * size_t(Rect.Dy()) / 2, kSpace);
}

image::Model textImage::ColorModel() const { return pixel::MonochromeModel; }

image::Color textImage::At(int x, int y) const {
  if (!Rect.Contains({x, y})) return pixel::Monochrome(0);
  const int32_t ch = Pix[size_t(PixOffset(x, y))];
  // Parity is taken from Rect.Min.Y and not from y itself, so the first row of the rectangle is
  // always an upper half.
  const bool on = (y - Rect.Min.Y) % 2 == 0 ? upperOn(ch) : lowerOn(ch);
  return pixel::Monochrome(on ? 1 : 0);
}

void textImage::Set(int x, int y, image::Color c) {
  if (!Rect.Contains({x, y})) return;
  const bool on = pixel::FromColor<pixel::Monochrome>(c).V != 0;
  int32_t& ch = Pix[size_t(PixOffset(x, y))];
  if ((y - Rect.Min.Y) % 2 == 0) {
    // Only the upper half changes; the lower half's current state is read back from the cell and
    // kept.
    ch = cellOf(on, lowerOn(ch));
  } else {
    ch = cellOf(upperOn(ch), on);
  }
}

// The pixel rectangle is twice as tall as the terminal, so Refresh reads exactly w_ times h_
// cells.
Display::Display(int cols, int rows, int out) : p_(image::Rect(0, 0, cols, 2 * rows)), w_(cols), h_(rows), out_(out) {}

namespace {

// The descriptor of a terminal whose cursor a refresh hid and no halt has
// shown again, or -1. A program that ends without halting its displays (a
// fatal error during set-up) still leaves the terminal with a cursor.
std::atomic<int> cursorHiddenOn{-1};

// The exchange clears the record, so the show-cursor sequence is written at most once.
void showCursorAtExit() {
  static constexpr std::string_view kShowCursor = "\x1b[?25h";
  const int fd = cursorHiddenOn.exchange(-1);
  if (fd >= 0) (void)writeAll(fd, kShowCursor);
}

}  // namespace

base::Status Display::Refresh() {
  // The handler is registered once per process; if atexit fails, no descriptor is recorded and
  // nothing is restored at exit.
  static const bool registered = std::atexit(showCursorAtExit) == 0;
  // Only the descriptor of the most recent refresh is kept.
  if (registered) cursorHiddenOn = out_;
  // Reserves space for the worst case on the first refresh only: with 80x24 cells that is 1920
  // cells times 3 bytes, plus 24 newlines, plus the prefix.
  if (frame_.capacity() == 0) frame_.reserve(kRefreshStart.size() + p_.Pix.size() * 3 + size_t(h_));
  frame_.assign(kRefreshStart);
  for (int k = 0; k < h_; ++k) {
    // The grid's rectangle starts at the origin, so w_ equals Stride and row k starts at cell k
    // times w_.
    const size_t start = size_t(k) * size_t(w_);
    for (size_t i = start; i < start + size_t(w_); ++i) appendCell(frame_, p_.Pix[i]);
    frame_.push_back('\n');
  }
  writeAll(out_, frame_);  // the terminal is best effort while running
  return {};
}

base::Status Display::Halt() {
  // Cleared before the write, so the exit handler will not repeat the sequence even when this
  // write fails.
  cursorHiddenOn = -1;
  if (int err = writeAll(out_, kHalt); err != 0) return base::Fail(base::MakePathError("write", "/dev/stdout", err));
  return {};
}

std::string Display::String() const { return fmt::format("{}x{} console", w_, h_); }

base::Result<std::shared_ptr<Display>> newDisplay(int in, int out) {
  if (!::isatty(in)) return base::Fail(base::New("console: not a terminal"));
  winsize ws{};
  if (::ioctl(in, TIOCGWINSZ, &ws) != 0) return base::Fail(base::MakeSyscallError("ioctl TIOCGWINSZ", errno));
  // Checked in the unsigned window fields before any conversion: at most 1000x1000 cells, which is
  // 1000x2000 pixels.
  if (ws.ws_col > kMaxColumns || ws.ws_row > kMaxRows) {
    return base::Fail(base::Errorf("console: terminal window of {}x{} cells is larger than {}x{}", ws.ws_col, ws.ws_row,
                                   kMaxColumns, kMaxRows));
  }
  return std::make_shared<Display>(int(ws.ws_col), int(ws.ws_row), out);
}

// The block's settings are ignored; the size always comes from the terminal.
base::Result<display::DisplayPtr> New(const config::Display&) {
  auto d = newDisplay(STDIN_FILENO, STDOUT_FILENO);
  if (!d) return base::Fail(d.error());
  return display::DisplayPtr(std::move(*d));
}

namespace {
// Registered during static initialization under the type "console", with no aliases.
const display::Description kDescription{.Type = "console", .New = New};
const display::Registration registration{kDescription};
}  // namespace

}  // namespace console
