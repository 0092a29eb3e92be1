#pragma once
// The Bene Browser's grid without a window: cell geometry, the hit test, the scrolling rules,
// the snapping of a resized window to whole cells, and type-to-find over a view.

#include <cstdint>
#include <optional>
#include <string>

#include "library/bene_library.h"

namespace zarno::ui {

inline constexpr int kPreviewSize = 64;     // a 256 × 256 image at block size 4
inline constexpr int kMaxGridCells = 20;    // columns and rows, each

struct CellRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const CellRect&) const = default;
};

enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, Thumb, Top, Bottom, Other };

struct BrowserGrid {
  int columns = 4;
  int rows = 4;
  int cellWidth = kPreviewSize;
  int cellHeight = kPreviewSize;
  int captionLines = 1;
  int lineHeight = 0;
  int first = 0;  // view position of the top-left cell; a multiple of columns

  // 64 wide; 64 plus one line per caption shown high.
  void setCaptions(int lines, int height) {
    captionLines = lines;
    lineHeight = height;
    cellWidth = kPreviewSize;
    cellHeight = kPreviewSize + lines * height;
  }

  // The cell of view position i (i >= first) in client coordinates.
  CellRect cellRect(int position) const;
  // The cell without its caption lines.
  CellRect imageArea(int position) const;
  // The view position under (x, y) when it is below count; none outside the client area or
  // past the last record.
  std::optional<int> hitTest(int x, int y, int clientWidth, int clientHeight, int count) const;

  // The new first position a request asks for, or none when nothing is to happen: negative, not
  // below count, or the position already shown. `thumb` is the scroll bar's position in rows.
  std::optional<int> scrollTarget(ScrollRequest request, int count, int thumb = 0) const;
  // Pixels the client area moves down (negative: up) when first becomes `target`.
  int scrollPixels(int target) const { return (first - target) / columns * cellHeight; }
  // The scroll bar: positions 0 to count div columns, the thumb at first div columns.
  int scrollMaximum(int count) const { return count / columns; }
  int scrollPosition() const { return first / columns; }

  // Columns and rows that fit a client area, at least one of each.
  void fitClient(int clientWidth, int clientHeight);
  // The number of view positions from first on that the client area shows, a partly shown
  // last row counted.
  int visibleCells(int clientHeight) const;
};

// A proposed client extent rounded to the nearest whole number of cells (a remainder of more
// than half a cell rounds up), never below one cell.
int snapToCells(int proposed, int cell);

// The first view position whose key (the creator when sorting by Author, else the name; absent
// counts as empty) starts, lowered, at or after the lowered character when ascending, at or
// before it when descending. None when there is no such record.
std::optional<int> findByFirstCharacter(const library::BeneView& view, char typed);

// A cell's tooltip: "name - creator (date)", the date in the user's short format.
std::string cellTooltip(const library::BeneRecord& record);

}  // namespace zarno::ui
