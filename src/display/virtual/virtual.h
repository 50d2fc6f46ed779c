// Displays made of other displays: rows and columns join displays of equal
// size into one, a split is a window onto part of another display. They own no
// hardware and never halt the displays they are built from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/structure.h"
#include "display/display.h"

// `virtual` is a C++ keyword, hence the trailing underscore.
namespace virtual_ {

// Finds a display made earlier by its name (display::Lookup in the program).
using LookupFunc = std::function<base::Result<display::DisplayPtr>(const std::string&)>;

// Members side by side (a row) or stacked top to bottom (a column).
class list final : public display::Display {
 public:
  list(std::vector<display::DisplayPtr> displays, bool vertical);

  image::Color At(int x, int y) const override;
  image::Rectangle Bounds() const override { return rect_; }
  image::Model ColorModel() const override { return displays_.front()->ColorModel(); }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override;
  void Set(int x, int y, image::Color c) override;
  image::Point Size() const override { return rect_.Size(); }
  std::string String() const override { return vertical_ ? "column" : "row"; }

  // The member under (x, y) and the point in its coordinates; nullptr and
  // (-1, -1) when no member lies there.
  display::Display* displayAt(int& x, int& y) const;

 private:
  std::vector<display::DisplayPtr> displays_;
  image::Point size_;
  image::Rectangle rect_;
  bool vertical_;
};

// The combined display of two or more members.
display::DisplayPtr newList(std::vector<display::DisplayPtr> members, bool vertical);

// The factory of "row", "col" and "column": the members are the displays named
// by the comma-separated `addr` list, each name taken exactly as written. A
// single member is returned itself.
base::Result<display::DisplayPtr> newRowOrColumn(const config::Display& cfg);
base::Result<display::DisplayPtr> newRowOrColumn(const config::Display& cfg, const LookupFunc& lookup);

// A window (x0, y0)-(x1, y1) onto a parent display, with its own origin at the
// window's top-left corner.
class Split final : public display::Display, public display::window {
 public:
  Split(display::DisplayPtr parent, image::Rectangle rect);

  image::Color At(int x, int y) const override;
  image::Rectangle Bounds() const override { return bbox_; }
  image::Model ColorModel() const override { return display_->ColorModel(); }
  base::Status Halt() override { return {}; }
  base::Status Refresh() override { return display_->Refresh(); }
  void Set(int x, int y, image::Color c) override;
  image::Point Size() const override { return bbox_.Max; }
  std::string String() const override { return "split:" + display_->String(); }

  // display::window.
  display::Display& Parent() const override { return *display_; }
  image::Rectangle Window() const override { return rect_; }

 private:
  display::DisplayPtr display_;
  image::Rectangle bbox_;
  image::Rectangle rect_;
};

// The factory of "split": the parent is the display named by `addr`, the
// window is read from `port` ("x0,y0,x1,y1").
base::Result<display::DisplayPtr> NewSplit(const config::Display& cfg);
base::Result<display::DisplayPtr> NewSplit(const config::Display& cfg, const LookupFunc& lookup);

// Reads "x0,y0,x1,y1": each number may be signed and preceded by blanks, each
// comma directly follows its number, and text after the fourth number is
// ignored. The rectangle is kept as written (not reordered).
base::Result<image::Rectangle> parseRect(const std::string& text);

}  // namespace virtual_
