#pragma once

#include <algorithm>

namespace image {

struct Point {
  int X = 0;
  int Y = 0;
  constexpr bool operator==(const Point&) const = default;
  constexpr Point operator+(Point o) const { return {X + o.X, Y + o.Y}; }
  constexpr Point operator-(Point o) const { return {X - o.X, Y - o.Y}; }
};

constexpr Point Pt(int x, int y) { return {x, y}; }

// A rectangle of pixels: Min inclusive, Max exclusive. A rectangle is well
// formed when Min <= Max on both axes; Rect builds one from any two corners.
struct Rectangle {
  Point Min;
  Point Max;

  constexpr bool operator==(const Rectangle&) const = default;
  constexpr int Dx() const { return Max.X - Min.X; }
  constexpr int Dy() const { return Max.Y - Min.Y; }
  constexpr Point Size() const { return {Dx(), Dy()}; }
  constexpr bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  constexpr bool Contains(Point p) const { return Min.X <= p.X && p.X < Max.X && Min.Y <= p.Y && p.Y < Max.Y; }
  constexpr Rectangle Add(Point p) const { return {Min + p, Max + p}; }
  constexpr Rectangle Sub(Point p) const { return {Min - p, Max - p}; }

  // The largest rectangle inside both; the zero rectangle if they do not meet.
  constexpr Rectangle Intersect(const Rectangle& s) const {
    Rectangle r{{std::max(Min.X, s.Min.X), std::max(Min.Y, s.Min.Y)},
                {std::min(Max.X, s.Max.X), std::min(Max.Y, s.Max.Y)}};
    if (r.Empty()) return Rectangle{};
    return r;
  }
  // Whether every point of this rectangle lies in s (an empty one always does).
  constexpr bool In(const Rectangle& s) const {
    if (Empty()) return true;
    return s.Min.X <= Min.X && Max.X <= s.Max.X && s.Min.Y <= Min.Y && Max.Y <= s.Max.Y;
  }
};

constexpr Rectangle Rect(int x0, int y0, int x1, int y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {{x0, y0}, {x1, y1}};
}

}  // namespace image
