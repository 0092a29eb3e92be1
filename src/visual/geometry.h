#pragma once
// Points, sizes and rectangles of whole pixels, in the coordinates of a frame (the window's
// client area, or the full-screen mode) or of a canvas. The core's own: it knows no toolkit.

#include <cstdint>

namespace zarno::visual {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Size&) const = default;
};

// Left and top inside, right and bottom outside.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static constexpr Rect at(Point corner, Size size) {
    return {corner.x, corner.y, corner.x + size.width, corner.y + size.height};
  }
  constexpr int32_t width() const { return right - left; }
  constexpr int32_t height() const { return bottom - top; }
  constexpr Size size() const { return {width(), height()}; }
  constexpr bool empty() const { return right <= left || bottom <= top; }
  constexpr bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  // The pixel in the middle (towards the top left for an even side).
  constexpr Point centre() const { return {left + (width() - 1) / 2, top + (height() - 1) / 2}; }
  bool operator==(const Rect&) const = default;
};

}  // namespace zarno::visual
