#pragma once
// Breed mode's geometry: the parent stretched over the middle 2 × 2 of a 4 × 4 grid and twelve
// children, each stretched over a cell of twice its size, ringing it. In frame coordinates.

#include <array>
#include <span>

#include "visual/geometry.h"

namespace zarno::visual {

inline constexpr int kChildCount = 12;
// Children are computed at a quarter of the parent's resolution, so four cells span the parent.
inline constexpr int32_t kChildDivisorFactor = 4;

struct GridCell {
  int column;
  int row;
};

// Child i's cell, ringing the border of the grid from the top-left corner, row by row.
inline constexpr std::array<GridCell, kChildCount> kChildCells = {{
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
}};

namespace detail {
constexpr bool ringsTheMiddle() {
  for (size_t i = 0; i < kChildCells.size(); ++i) {
    const GridCell c = kChildCells[i];
    if (c.column < 0 || c.column > 3 || c.row < 0 || c.row > 3) return false;
    if (c.column != 0 && c.column != 3 && c.row != 0 && c.row != 3) return false;  // the parent's
    for (size_t j = 0; j < i; ++j) {
      if (kChildCells[j].column == c.column && kChildCells[j].row == c.row) return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::ringsTheMiddle(), "twelve distinct cells on the border of the 4 x 4 grid");

// The parent's rectangle for its image size: from (w/2, h/2), w × h.
Rect breedParentRect(Size parentImage);
// The client area breed mode wants: twice the parent's image.
Size breedClientSize(Size parentImage);
// Child `index`'s cell for its image size; empty for an empty image or an index out of range.
Rect breedCellRect(int index, Size childImage);
// The first child whose cell holds `point`, or -1; an empty size is a missing child.
int breedCellAt(Point point, std::span<const Size, kChildCount> childImages);

}  // namespace zarno::visual
