// Rows and columns of displays of equal size.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "display/description.h"
#include "display/virtual/virtual.h"
#include "pixel/color.h"

namespace virtual_ {

// Expects at least one member, since front() is read, and each member has the first one's Size.
// The bounds start at the origin and stretch along one axis: three 128x64 members in a row give
// (0,0)-(384,64).
list::list(std::vector<display::DisplayPtr> displays, bool vertical)
    : displays_(std::move(displays)), vertical_(vertical) {
  size_ = displays_.front()->Size();
  // n members of the first member's size; an extent beyond what an int holds
  // stops at the largest (or smallest) int, which no coordinate passes anyway.
  const int64_t n = int64_t(displays_.size());
  const auto extent = [n](int side) { return int(std::clamp<int64_t>(n * side, INT32_MIN, INT32_MAX)); };
  rect_ = {{0, 0}, size_};
  if (vertical_) {
    rect_.Max.Y = extent(size_.Y);
  } else {
    rect_.Max.X = extent(size_.X);
  }
}

// Members are hit-tested by their Bounds but laid out and stepped over by the
// first member's Size (the two differ for the console, whose Size counts cells).
display::Display* list::displayAt(int& x, int& y) const {
  // Coordinates are carried as int64 so that subtracting a member size per step cannot overflow
  // near INT_MIN. Example: a row of two 128x64 members and (200,10) misses the first member's
  // bounds, becomes (72,10) and hits the second.
  int64_t px = x, py = y;
  for (const auto& d : displays_) {
    const image::Rectangle b = d->Bounds();
    if (b.Min.X <= px && px < b.Max.X && b.Min.Y <= py && py < b.Max.Y) {
      x = int(px);
      y = int(py);
      return d.get();
    }
    // Each member passed moves the point back by one member's size along the joining axis.
    if (vertical_) {
      py -= size_.Y;
    } else {
      px -= size_.X;
    }
  }
  // The point is overwritten so that callers never act on a half-shifted coordinate.
  x = -1;
  y = -1;
  return nullptr;
}

image::Color list::At(int x, int y) const {
  if (display::Display* d = displayAt(x, y)) return d->At(x, y);
  // A point on no member reads as monochrome 0.
  return pixel::Monochrome(0);
}

void list::Set(int x, int y, image::Color c) {
  if (display::Display* d = displayAt(x, y)) d->Set(x, y, c);
}

// Refresh stops at the first failing member, whose error is returned; the members after it are not
// refreshed.
base::Status list::Refresh() {
  for (const auto& d : displays_) {
    if (auto st = d->Refresh(); !st) return st;
  }
  return {};
}

display::DisplayPtr newList(std::vector<display::DisplayPtr> members, bool vertical) {
  return std::make_shared<list>(std::move(members), vertical);
}

base::Result<display::DisplayPtr> newRowOrColumn(const config::Display& cfg, const LookupFunc& lookup) {
  if (cfg.Address.empty()) {
    return base::Fail(base::Errorf("virtual display {} missing required addr", base::Quote(cfg.Name)));
  }
  std::vector<display::DisplayPtr> members;
  std::string_view rest = cfg.Address;
  // Each comma-separated name is looked up as written, without trimming; an empty name, as in
  // "a,,b" or a trailing comma, is passed to lookup as the empty string.
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string name(rest.substr(0, comma));
    auto d = lookup(name);
    if (!d) {
      return base::Fail(base::WrapMessage(fmt::format("virtual display {} error loading {}: {}", base::Quote(cfg.Name),
                                                      base::Quote(name), d.error().Message()),
                                          d.error()));
    }
    // Each new member is compared with the one before it, so every member ends up the same size as
    // the first.
    if (!members.empty()) {
      const image::Point prev = members.back()->Size(), cur = (*d)->Size();
      if (prev != cur) {
        return base::Fail(
            base::Errorf("virtual display {} requires displays with the same dimensions", base::Quote(cfg.Name)));
      }
    }
    members.push_back(std::move(*d));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A single name yields that display itself, not a one-member list.
  if (members.size() == 1) return members.front();
  // Anything but "row" builds a column, which covers both "col" and the "column" alias.
  return newList(std::move(members), cfg.Type != "row");
}

base::Result<display::DisplayPtr> newRowOrColumn(const config::Display& cfg) {
  return newRowOrColumn(cfg, [](const std::string& name) { return display::Lookup(name); });
}

namespace {
constexpr std::string_view kReads[] = {"addr"};
constexpr std::string_view kColumnAliases[] = {"column"};
base::Result<display::DisplayPtr> make(const config::Display& c) { return newRowOrColumn(c); }

// Registered in this order: "row", "col", "column".
const display::Description kRow{.Type = "row", .Reads = kReads, .New = make};
// "column" is an alias of this description, so it reaches make with the same factory.
const display::Description kColumn{.Type = "col", .Aliases = kColumnAliases, .Reads = kReads, .New = make};
const display::Registration rowRegistration{kRow};
const display::Registration colRegistration{kColumn};
}  // namespace

}  // namespace virtual_
