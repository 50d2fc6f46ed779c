/*
 * Tests the row, column and split virtual displays built by newRowOrColumn, newList and NewSplit,
 * the window parser parseRect, and the same displays made through the display registry. Fake
 * records every forwarded point, keeps the last colour per point, counts refreshes and halts, and
 * can be made to fail Refresh. Made keeps fakes by name and hands the virtual constructors a
 * lookup function that resolves the comma-separated addr. The tests trace coordinate mapping into
 * members and parents, points that are dropped, error messages and the order they are checked in,
 * and the limits where sizes would overflow an int.
 */
#include "display/virtual/virtual.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "display/console/console.h"
#include "pixel/color.h"

namespace {

// A display that records what reaches it.
class Fake final : public display::Display {
 public:
  // Starts with no stored pixels, so every point reads as Monochrome(0) until Set is called.
  Fake(std::string name, int w, int h) : name_(std::move(name)), size_{w, h} {}

  image::Color At(int x, int y) const override {
    // No bounds check: any point, even outside size_, is looked up, and a point never set reads as
    // the tests' `off`.
    auto it = pixels.find({x, y});
    return it == pixels.end() ? image::Color(pixel::Monochrome(0)) : it->second;
  }
  image::Rectangle Bounds() const override { return {{0, 0}, size_}; }
  // Fixed model that the row and split tests expect the virtual display to report unchanged.
  image::Model ColorModel() const override { return pixel::RGB565BEModel; }
  base::Status Halt() override {
    ++halts;
    return {};
  }
  base::Status Refresh() override {
    // Counted before the error check, so a failing member still counts as reached.
    ++refreshes;
    if (refreshError) return base::Fail(*refreshError);
    return {};
  }
  void Set(int x, int y, image::Color c) override {
    // Each forwarded point is appended in order, repeats included, with no bounds check, so `sets`
    // shows exactly what a virtual display passed on.
    sets.push_back({x, y});
    pixels.insert_or_assign(std::pair{x, y}, c);
  }
  image::Point Size() const override { return size_; }
  std::string String() const override { return name_; }

  std::vector<image::Point> sets;
  std::map<std::pair<int, int>, image::Color> pixels;
  int refreshes = 0;
  int halts = 0;
  // When set, Refresh fails with this exact error, letting tests compare the error a virtual
  // display returns.
  std::optional<base::Error> refreshError;

 private:
  std::string name_;
  image::Point size_;
};

// Displays made earlier, by name.
struct Made {
  std::map<std::string, display::DisplayPtr> byName;
  // The map holds the Fake as a DisplayPtr while the returned shared_ptr points at the same
  // object, so a test inspects the member the virtual display writes to; reusing a name replaces
  // the earlier entry.
  std::shared_ptr<Fake> add(const std::string& name, int w, int h) {
    auto f = std::make_shared<Fake>(name, w, h);
    byName[name] = f;
    return f;
  }
  virtual_::LookupFunc lookup() {
    // The lambda captures `this`, so Made must outlive every call of it; names are matched
    // exactly, with no trimming, and a miss fails with display::MakeNotFound(name).
    return [this](const std::string& name) -> base::Result<display::DisplayPtr> {
      auto it = byName.find(name);
      if (it == byName.end()) return base::Fail(display::MakeNotFound(name));
      return it->second;
    };
  }
};

// Address holds the member list or the split's parent name; Port holds the split window and
// defaults to empty.
config::Display block(const std::string& name, const std::string& type, const std::string& addr,
                      const std::string& port = "") {
  config::Display cfg;
  cfg.Name = name;
  cfg.Type = type;
  cfg.Address = addr;
  cfg.Port = port;
  return cfg;
}

// `off` is also what Fake::At returns for points never set.
const image::Color on = pixel::Monochrome(1);
const image::Color off = pixel::Monochrome(0);

// Two 128 x 64 members side by side give 256 x 64; x 130 falls in b at 130 - 128 = 2, and (127,
// 63) is a's last pixel.
TEST(Row, TwoMembersSideBySide) {
  Made m;
  auto a = m.add("a", 128, 64);
  auto b = m.add("b", 128, 64);
  auto d = virtual_::newRowOrColumn(block("r", "row", "a,b"), m.lookup());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->Bounds(), image::Rect(0, 0, 256, 64));
  EXPECT_EQ((*d)->Size(), image::Pt(256, 64));
  EXPECT_EQ((*d)->String(), "row");
  EXPECT_EQ((*d)->ColorModel(), pixel::RGB565BEModel);

  (*d)->Set(130, 10, on);
  (*d)->Set(127, 63, on);
  (*d)->Set(10, 70, on);  // below every member
  (*d)->Set(256, 0, on);  // right of every member
  (*d)->Set(-1, 0, on);   // negative coordinates never reach a member
  (*d)->Set(0, -1, on);
  EXPECT_EQ(a->sets, (std::vector<image::Point>{{127, 63}}));
  EXPECT_EQ(b->sets, (std::vector<image::Point>{{2, 10}}));
  EXPECT_EQ((*d)->At(130, 10), on);
  // Row point (2, 10) reads a at (2, 10), which was never set; b's pixel at its own (2, 10) is not
  // visible here.
  EXPECT_EQ((*d)->At(2, 10), off);
  EXPECT_EQ((*d)->At(-1, 0), off);
  EXPECT_EQ((*d)->At(10, 70), off);

  ASSERT_TRUE((*d)->Halt());
  // Halt succeeds without calling any member's Halt.
  EXPECT_EQ(a->halts + b->halts, 0);  // members are halted in their own right
}

// "col" and "column" both stack members downward and both report "column". Three 128 x 32 members
// give 128 x 96; b's (5, 8) appears at 32 + 8 = 40, and row 95 maps to c at 95 - 64 = 31.
TEST(Column, ColAndColumnStackMembers) {
  for (const char* type : {"col", "column"}) {
    SCOPED_TRACE(type);
    Made m;
    auto a = m.add("a", 128, 32);
    auto b = m.add("b", 128, 32);
    auto c = m.add("c", 128, 32);
    auto d = virtual_::newRowOrColumn(block("stack", type, "a,b,c"), m.lookup());
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ((*d)->Bounds(), image::Rect(0, 0, 128, 96));
    EXPECT_EQ((*d)->String(), "column");
    b->Set(5, 8, on);
    EXPECT_EQ((*d)->At(5, 40), on);
    (*d)->Set(1, 95, on);
    (*d)->Set(128, 5, on);
    EXPECT_EQ(c->sets, (std::vector<image::Point>{{1, 31}}));
    EXPECT_TRUE(a->sets.empty());
  }
}

// A single member is returned as-is rather than wrapped, so the pointer and String are the
// member's own.
TEST(Row, SingleMemberIsTheMemberItself) {
  Made m;
  auto a = m.add("panel", 10, 10);
  auto d = virtual_::newRowOrColumn(block("alias", "row", "panel"), m.lookup());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->get(), a.get());
  EXPECT_EQ((*d)->String(), "panel");
}

struct ListError {
  const char* type;
  const char* addr;
  const char* want;
};

// The addr is split on commas with no trimming, so "a, b" looks up " b", and an empty piece from
// ",," or a trailing comma looks up "". Members are checked one at a time, so whichever failure
// comes first in the list is reported.
TEST(Row, CreationErrors) {
  Made m;
  m.add("a", 128, 64);
  m.add("b", 128, 64);
  m.add("small", 64, 64);
  m.add("flat", 128, 32);
  const std::vector<ListError> cases = {
      {"row", "", R"(virtual display "v" missing required addr)"},
      {"row", "a, b", R"(virtual display "v" error loading " b": display " b" is not available)"},
      {"row", "a,,b", R"(virtual display "v" error loading "": display "" is not available)"},
      {"col", "a,b,", R"(virtual display "v" error loading "": display "" is not available)"},
      {"row", "later", R"(virtual display "v" error loading "later": display "later" is not available)"},
      {"row", "a,small,b", R"(virtual display "v" requires displays with the same dimensions)"},
      {"row", "a,b,flat", R"(virtual display "v" requires displays with the same dimensions)"},
      // Checks go member by member: a size mismatch before a missing name.
      {"column", "a,small,nowhere", R"(virtual display "v" requires displays with the same dimensions)"},
      {"column", "a,nowhere,small",
       R"(virtual display "v" error loading "nowhere": display "nowhere" is not available)"},
  };
  for (const auto& tc : cases) {
    auto d = virtual_::newRowOrColumn(block("v", tc.type, tc.addr), m.lookup());
    ASSERT_FALSE(d) << tc.addr;
    EXPECT_EQ(d.error().Message(), tc.want) << tc.addr;
  }
  // The not-found error stays inspectable.
  auto d = virtual_::newRowOrColumn(block("v", "row", "a, b"), m.lookup());
  ASSERT_FALSE(d);
  // The NotFound error stays reachable through the wrapping message, and its Name keeps the
  // leading blank.
  auto* nf = base::As<display::NotFound>(d.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Name, " b");
  // A display that really carries the name with the blank is found.
  m.add(" b", 128, 64);
  EXPECT_TRUE(virtual_::newRowOrColumn(block("v", "row", "a, b"), m.lookup()));
}

// Members are refreshed in order until one fails, and that error is returned unchanged. On the
// second Refresh, a is reached (2), b fails, and c is skipped (stays 1).
TEST(Row, RefreshStopsAtTheFirstFailingMember) {
  Made m;
  auto a = m.add("a", 8, 8);
  auto b = m.add("b", 8, 8);
  auto c = m.add("c", 8, 8);
  auto d = virtual_::newRowOrColumn(block("r", "row", "a,b,c"), m.lookup());
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->Refresh());
  EXPECT_EQ(a->refreshes + b->refreshes + c->refreshes, 3);

  const base::Error failure = base::New("bus gone");
  b->refreshError = failure;
  auto st = (*d)->Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), failure);
  EXPECT_EQ(a->refreshes, 2);
  EXPECT_EQ(c->refreshes, 1);

  a->refreshError = failure;
  EXPECT_FALSE((*d)->Refresh());
  // On the third Refresh, a fails first, so b is not reached and stays at 2.
  EXPECT_EQ(b->refreshes, 2);
}

// The console's Size counts cells and its Bounds pixels: members are stepped
// over by Size but hit-tested by Bounds.
TEST(Row, MembersSteppedBySizeAndHitByBounds) {
  // Two 4 x 2 consoles: the row's Size and Bounds both come to 8 x 2, from member Sizes.
  auto left = std::make_shared<console::Display>(4, 2, -1);
  auto right = std::make_shared<console::Display>(4, 2, -1);
  std::vector<display::DisplayPtr> members{left, right};
  auto row = virtual_::newList(members, false);
  EXPECT_EQ(row->Size(), image::Pt(8, 2));
  EXPECT_EQ(row->Bounds(), image::Rect(0, 0, 8, 2));
  // y 3 lies outside the row's own Bounds height of 2, yet the write still reaches right at x 5 -
  // 4 = 1, since right's pixel Bounds cover it.
  row->Set(5, 3, on);  // past the first member's 4 columns, inside the second's pixel rows
  EXPECT_EQ(right->At(1, 3), on);
  // The write also shows up in the console's cell grid, not just through At.
  EXPECT_EQ(right->Grid().Pix[5], 0x2584);
  EXPECT_EQ(row->At(5, 3), on);
  row->Set(3, 3, on);
  EXPECT_EQ(left->At(3, 3), on);
}

// The port gives window corners x0,y0,x1,y1; Size is (x1 - x0, y1 - y0), String is "split:" plus
// the parent's String, and window points are offset by (x0, y0).
TEST(Split, WindowsOntoTheParent) {
  Made m;
  auto p = m.add("oled", 128, 64);
  auto top = virtual_::NewSplit(block("top", "split", "oled", "0,0,64,32"), m.lookup());
  ASSERT_TRUE(top) << top.error().Message();
  EXPECT_EQ((*top)->Bounds(), image::Rect(0, 0, 64, 32));
  EXPECT_EQ((*top)->Size(), image::Pt(64, 32));
  EXPECT_EQ((*top)->String(), "split:oled");
  EXPECT_EQ((*top)->ColorModel(), pixel::RGB565BEModel);
  (*top)->Set(10, 5, on);
  EXPECT_EQ(p->sets, (std::vector<image::Point>{{10, 5}}));

  p->sets.clear();
  auto corner = virtual_::NewSplit(block("corner", "split", "oled", "64,32,128,64"), m.lookup());
  ASSERT_TRUE(corner);
  (*corner)->Set(0, 0, on);
  (*corner)->Set(64, 0, on);  // parent x 128 is outside the window
  (*corner)->Set(0, 32, on);
  (*corner)->Set(-1, 0, on);
  (*corner)->Set(63, 31, on);
  // Window (0, 0) maps to parent (64, 32) and (63, 31) to (127, 63); x 64, y 32 and negative
  // points fall outside the 64 x 32 window and are dropped.
  EXPECT_EQ(p->sets, (std::vector<image::Point>{{64, 32}, {127, 63}}));
  EXPECT_EQ((*corner)->At(0, 0), on);
  EXPECT_EQ((*corner)->At(-1, 0), off);
  EXPECT_EQ((*corner)->At(INT32_MAX, INT32_MAX), off);
  (*corner)->Set(INT32_MAX, INT32_MIN, on);
  // The extreme point is dropped rather than wrapping onto some point inside the parent.
  EXPECT_EQ(p->sets.size(), 2u);
}

// Refresh is passed to the parent and its error returned as-is, while Halt succeeds without
// halting the parent.
TEST(Split, RefreshAndHalt) {
  Made m;
  auto p = m.add("oled", 128, 64);
  auto s = virtual_::NewSplit(block("s", "split", "oled", "0,0,1,1"), m.lookup());
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->Refresh());
  EXPECT_EQ(p->refreshes, 1);
  p->refreshError = base::New("spi down");
  auto st = (*s)->Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), *p->refreshError);
  ASSERT_TRUE((*s)->Halt());
  EXPECT_EQ(p->halts, 0);
}

// Corners 10..5 are kept as written, giving width -5; no point lies inside, so every write is
// dropped and every read is `off`.
TEST(Split, ReversedWindowShowsNothing) {
  Made m;
  auto p = m.add("oled", 128, 64);
  auto s = virtual_::NewSplit(block("s", "split", "oled", "10,0,5,10"), m.lookup());
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->Size(), image::Pt(-5, 10));
  EXPECT_EQ((*s)->Bounds(), (image::Rectangle{{0, 0}, {-5, 10}}));
  for (int x = -10; x < 10; ++x) {
    (*s)->Set(x, 1, on);
    EXPECT_EQ((*s)->At(x, 1), off);
  }
  EXPECT_TRUE(p->sets.empty());
}

// The window is not clipped to the 16 x 16 parent: (20, 20) is forwarded as (8 + 20, 8 + 20) =
// (28, 28), and the parent decides what to do with it.
TEST(Split, WindowBeyondTheParentIsLeftToTheParent) {
  Made m;
  auto p = m.add("oled", 16, 16);
  auto s = virtual_::NewSplit(block("s", "split", "oled", "8,8,40,40"), m.lookup());
  ASSERT_TRUE(s);
  (*s)->Set(20, 20, on);
  EXPECT_EQ(p->sets, (std::vector<image::Point>{{28, 28}}));
}

// Corners far apart: the window's width no longer fits in an int, so it is
// refused as a port rather than wrapped around.
TEST(Split, WindowTooWideForAnIntIsAnInvalidPort) {
  Made m;
  m.add("oled", 128, 64);
  // Widths 2147483647 - (-2147483648) and 2147483647 - (-2) exceed INT32_MAX, and -2 - 2147483647
  // is below INT32_MIN; each is rejected with the port in the message.
  for (const char* port : {"-2147483648,0,2147483647,1", "0,-2,1,2147483647", "2147483647,0,-2,1"}) {
    auto d = virtual_::NewSplit(block("s", "split", "oled", port), m.lookup());
    ASSERT_FALSE(d) << port;
    EXPECT_EQ(d.error().Message(),
              fmt::format(R"(virtual display "s" invalid port "{}": window size out of range)", port));
  }
  // The widest window that fits is kept as written.
  auto wide = virtual_::NewSplit(block("s", "split", "oled", "-1,0,2147483646,1"), m.lookup());
  ASSERT_TRUE(wide) << wide.error().Message();
  EXPECT_EQ((*wide)->Size(), image::Pt(INT32_MAX, 1));
  auto reversed = virtual_::NewSplit(block("s", "split", "oled", "2147483647,0,0,1"), m.lookup());
  ASSERT_TRUE(reversed) << reversed.error().Message();
  EXPECT_EQ((*reversed)->Size(), image::Pt(-INT32_MAX, 1));
}

// Members so wide that the row's width does not fit in an int: the row's area
// stops at the largest int, and every point up to there still reaches its member.
TEST(Row, WidthBeyondAnIntIsCapped) {
  Made m;
  // Each member is 1073741824 wide, so three sum to 3221225472, past INT32_MAX; the row's width is
  // held at INT32_MAX.
  auto a = m.add("a", INT32_MAX / 2 + 1, 4);
  auto b = m.add("b", INT32_MAX / 2 + 1, 4);
  auto c = m.add("c", INT32_MAX / 2 + 1, 4);
  auto d = virtual_::newRowOrColumn(block("r", "row", "a,b,c"), m.lookup());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->Bounds(), image::Rect(0, 0, INT32_MAX, 4));
  (*d)->Set(INT32_MAX - 1, 1, on);
  // b covers x 1073741824 onward, so x 2147483646 maps to 2147483646 - 1073741824 = 1073741822,
  // which is INT32_MAX / 2 - 1.
  EXPECT_EQ(b->sets, (std::vector<image::Point>{{INT32_MAX / 2 - 1, 1}}));
  EXPECT_TRUE(a->sets.empty() && c->sets.empty());

  auto col =
      virtual_::newRowOrColumn(block("c", "col", "x,y"), [&](const std::string&) -> base::Result<display::DisplayPtr> {
        return display::DisplayPtr(std::make_shared<Fake>("n", 2, -INT32_MAX));
      });
  ASSERT_TRUE(col);
  EXPECT_EQ((*col)->Bounds(), (image::Rectangle{{0, 0}, {2, INT32_MIN}}));
}

struct RectCase {
  const char* text;
  bool ok;
  image::Rectangle want;
};

// The parser takes four comma-separated ints, optionally signed, with blanks allowed before a
// number but not before a comma. Text after the fourth number is ignored, and fewer numbers, bad
// characters or values outside int fail.
TEST(Split, ParseRect) {
  const std::vector<RectCase> cases = {
      {"0,0,64,32", true, {{0, 0}, {64, 32}}},
      {"64, 32,\t128,  64", true, {{64, 32}, {128, 64}}},
      {"  1,2,3,4", true, {{1, 2}, {3, 4}}},
      {"-1,+2,3,-4", true, {{-1, 2}, {3, -4}}},
      {"1,2,3,4 and more", true, {{1, 2}, {3, 4}}},
      {"1,2,3,4,5", true, {{1, 2}, {3, 4}}},
      {"10,0,5,10", true, {{10, 0}, {5, 10}}},  // kept as written
      {"-2147483648,0,2147483647,0", true, {{INT32_MIN, 0}, {INT32_MAX, 0}}},
      {"", false, {}},
      {"1,2,3", false, {}},
      {"1 ,2,3,4", false, {}},
      {"1,2,,4", false, {}},
      {"a,b,c,d", false, {}},
      {"1;2;3;4", false, {}},
      {"1,2,3,", false, {}},
      {"1,2,3,-", false, {}},
      {"- 1,2,3,4", false, {}},
      {"2147483648,0,0,0", false, {}},
  };
  for (const auto& tc : cases) {
    auto r = virtual_::parseRect(tc.text);
    EXPECT_EQ(bool(r), tc.ok) << '"' << tc.text << '"';
    // The expected rectangle is compared only when parsing was expected to succeed and did.
    if (r && tc.ok) {
      EXPECT_EQ(*r, tc.want) << tc.text;
    }
  }
}

// Checks run in a fixed order: a missing addr first, even with a valid port; then the port is
// parsed, so "nowhere" with a short port fails on the port; then the parent is looked up.
TEST(Split, CreationErrorsInOrder) {
  Made m;
  m.add("oled", 128, 64);
  const std::vector<std::pair<config::Display, std::string>> cases = {
      {block("s", "split", "", ""), R"(virtual display "s" missing required addr)"},
      {block("s", "split", "", "0,0,1,1"), R"(virtual display "s" missing required addr)"},
      {block("s", "split", "oled", ""), R"(virtual display "s" invalid port "": unexpected EOF)"},
      {block("s", "split", "nowhere", "0,0"), R"(virtual display "s" invalid port "0,0": unexpected EOF)"},
      {block("s", "split", "oled", "0 ,0,1,1"),
       R"(virtual display "s" invalid port "0 ,0,1,1": input does not match format)"},
      {block("s", "split", "oled", "x"), R"(virtual display "s" invalid port "x": expected integer)"},
      {block("s", "split", "later", "0,0,1,1"),
       R"(virtual display "s" error loading "later": display "later" is not available)"},
  };
  for (const auto& [cfg, want] : cases) {
    auto d = virtual_::NewSplit(cfg, m.lookup());
    ASSERT_FALSE(d) << want;
    EXPECT_EQ(d.error().Message(), want);
  }
  auto d = virtual_::NewSplit(block("s", "split", "later", "0,0,1,1"), m.lookup());
  ASSERT_FALSE(d);
  // As with rows, the lookup failure stays a NotFound carrying the missing name.
  ASSERT_NE(base::As<display::NotFound>(d.error()), nullptr);
  EXPECT_EQ(base::As<display::NotFound>(d.error())->Name, "later");
}

// Through the registries: members are the displays made earlier by name, and
// every virtual type name is registered.
TEST(Registry, VirtualDisplaysFromMadeDisplays) {
  // The static initializer registers the fake type once per process, so repeated runs of this test
  // don't register it again.
  static bool once = [] {
    display::Register("vtest-fake", [](const config::Display& c) -> base::Result<display::DisplayPtr> {
      return display::DisplayPtr(std::make_shared<Fake>(c.Name, 32, 16));
    });
    return true;
  }();
  (void)once;
  auto later = display::New(block("vt-row", "row", "vt-a,vt-b"));
  // Members are resolved when the row is made, so it fails before vt-a and vt-b exist.
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(),
            R"(virtual display "vt-row" error loading "vt-a": display "vt-a" is not available)");

  ASSERT_TRUE(display::New(block("vt-a", "vtest-fake", "")));
  ASSERT_TRUE(display::New(block("vt-b", "vtest-fake", "")));
  for (const char* type : {"row", "col", "column"}) {
    auto d = display::New(block(std::string("vt-") + type, type, "vt-a,vt-b"));
    ASSERT_TRUE(d) << type << ": " << d.error().Message();
    EXPECT_EQ((*d)->String(), std::string(type) == "row" ? "row" : "column");
  }
  // Its parent is the 64 x 16 row "vt-row" made in the loop; window x 35 lies in vt-b at 35 - 32 =
  // 3, which the lookup of vt-b then confirms.
  auto s = display::New(block("vt-split", "split", "vt-row", "0,0,40,8"));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->String(), "split:row");
  (*s)->Set(35, 1, on);
  auto b = display::Lookup("vt-b");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->At(3, 1), on);
}

}  // namespace
