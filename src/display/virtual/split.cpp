// A window onto part of another display.
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "display/description.h"
#include "display/virtual/virtual.h"
#include "pixel/color.h"

namespace virtual_ {

namespace {

// Newlines are not blanks, so a newline before a number fails with "expected integer".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads one signed decimal number at s[i], after any blanks.
base::Result<int> readInt(const std::string& s, size_t& i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i == s.size()) return base::Fail(base::New("unexpected EOF"));
  const size_t start = i;
  bool negative = false;
  // At most one sign is read; a sign with nothing after it is EOF, and "+-1" fails as "expected
  // integer".
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  if (i == s.size()) return base::Fail(base::New("unexpected EOF"));
  if (s[i] < '0' || s[i] > '9') return base::Fail(base::New("expected integer"));
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i++] - '0');
    // Once past the limit, the remaining digits are consumed so that the error quotes the whole
    // token.
    if (v > int64_t(INT32_MAX) + 1) {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return base::Fail(base::Errorf("integer overflow on token {}", s.substr(start, i - start)));
    }
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return base::Fail(base::Errorf("integer overflow on token {}", s.substr(start, i - start)));
  return int(v);
}

}  // namespace

// A blank before a comma fails, as in "0 ,0,1,1" with "input does not match format", while "0,
// 0,64,32" gives (0,0)-(64,32). Any text after the fourth number is left unread.
base::Result<image::Rectangle> parseRect(const std::string& text) {
  int v[4];
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i == text.size()) return base::Fail(base::New("unexpected EOF"));
      if (text[i] != ',') return base::Fail(base::New("input does not match format"));
      ++i;
    }
    auto n = readInt(text, i);
    if (!n) return base::Fail(n.error());
    v[k] = *n;
  }
  return image::Rectangle{{v[0], v[1]}, {v[2], v[3]}};
}

// bbox_ has the window's width and height with its origin at (0,0); rect_ keeps the parent
// coordinates.
Split::Split(display::DisplayPtr parent, image::Rectangle rect)
    : display_(std::move(parent)), bbox_{{0, 0}, {rect.Max.X - rect.Min.X, rect.Max.Y - rect.Min.Y}}, rect_(rect) {}

image::Color Split::At(int x, int y) const {
  // Window coordinates are shifted into the parent in int64 and kept only inside rect_: with
  // window (10,20)-(74,52), At(5,5) reads parent (15,25), while At(70,0) is outside and returns
  // monochrome 0.
  const int64_t px = int64_t(x) + rect_.Min.X, py = int64_t(y) + rect_.Min.Y;
  if (rect_.Min.X <= px && px < rect_.Max.X && rect_.Min.Y <= py && py < rect_.Max.Y) {
    return display_->At(int(px), int(py));
  }
  return pixel::Monochrome(0);
}

// Points outside the window are dropped, so drawing never reaches the rest of the parent.
void Split::Set(int x, int y, image::Color c) {
  const int64_t px = int64_t(x) + rect_.Min.X, py = int64_t(y) + rect_.Min.Y;
  if (rect_.Min.X <= px && px < rect_.Max.X && rect_.Min.Y <= py && py < rect_.Max.Y) {
    display_->Set(int(px), int(py), c);
  }
}

base::Result<display::DisplayPtr> NewSplit(const config::Display& cfg, const LookupFunc& lookup) {
  if (cfg.Address.empty()) {
    return base::Fail(base::Errorf("virtual display {} missing required addr", base::Quote(cfg.Name)));
  }
  // The rectangle comes from the port attribute, and the parent's name from addr.
  auto rect = parseRect(cfg.Port);
  if (!rect) {
    return base::Fail(base::WrapMessage(fmt::format("virtual display {} invalid port {}: {}", base::Quote(cfg.Name),
                                                    base::Quote(cfg.Port), rect.error().Message()),
                                        rect.error()));
  }
  // The window's width and height must be ints themselves: corners as far
  // apart as -2147483648 and 2147483647 give no usable size.
  const int64_t dx = int64_t(rect->Max.X) - rect->Min.X, dy = int64_t(rect->Max.Y) - rect->Min.Y;
  // The check runs before the lookup, so a bad port is reported without loading the parent.
  if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX) {
    const base::Error err = base::New("window size out of range");
    return base::Fail(base::WrapMessage(fmt::format("virtual display {} invalid port {}: {}", base::Quote(cfg.Name),
                                                    base::Quote(cfg.Port), err.Message()),
                                        err));
  }
  auto parent = lookup(cfg.Address);
  if (!parent) {
    return base::Fail(base::WrapMessage(fmt::format("virtual display {} error loading {}: {}", base::Quote(cfg.Name),
                                                    base::Quote(cfg.Address), parent.error().Message()),
                                        parent.error()));
  }
  // The parent is not halted or refreshed here, and Halt on the split leaves it alone.
  return display::DisplayPtr(std::make_shared<Split>(std::move(*parent), *rect));
}

base::Result<display::DisplayPtr> NewSplit(const config::Display& cfg) {
  return NewSplit(cfg, [](const std::string& name) { return display::Lookup(name); });
}

namespace {
constexpr std::string_view kReads[] = {"addr", "port"};
base::Result<display::DisplayPtr> make(const config::Display& c) { return NewSplit(c); }
// The description declares both attributes that NewSplit reads, addr and port.
const display::Description kSplit{.Type = "split", .Reads = kReads, .New = make};
const display::Registration splitRegistration{kSplit};
}  // namespace

}  // namespace virtual_
