/*
 * Places the parent and its children on one grid, and hit-tests with the same rectangles that
 * place them.
 */
#include "visual/breed_layout.h"

namespace zarno::visual {

Rect breedParentRect(Size image) { return Rect::at({image.width / 2, image.height / 2}, image); }

Size breedClientSize(Size image) { return {2 * image.width, 2 * image.height}; }

Rect breedCellRect(int index, Size child) {
  if (index < 0 || index >= kChildCount || child.empty()) return {};
  const Size cell{2 * child.width, 2 * child.height};
  const GridCell at = kChildCells[static_cast<size_t>(index)];
  // A 40 × 30 child gets an 80 × 60 cell, so index 5, at column 3 and row 1, starts at (240, 60).
  return Rect::at({cell.width * at.column, cell.height * at.row}, cell);
}

int breedCellAt(Point point, std::span<const Size, kChildCount> children) {
  for (int i = 0; i < kChildCount; ++i) {
    if (breedCellRect(i, children[static_cast<size_t>(i)]).contains(point)) return i;
  }
  return -1;
}

}  // namespace zarno::visual
