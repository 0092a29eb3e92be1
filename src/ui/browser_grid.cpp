/*
 * Maps between view positions, client pixels and scroll requests by integer arithmetic, and looks
 * up records by their first letter. The grid's methods share its column count, cell size and
 * `first`, the position drawn in the top-left cell. A scroll request yields only a proposed
 * position: scrollTarget is const, so storing the result in `first` is left to the caller.
 */
#include "ui/browser_grid.h"

#include <algorithm>

namespace zarno::ui {
namespace {

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

CellRect BrowserGrid::cellRect(int position) const {
  // With 4 columns and `first` 8, position 13 gives k = 5, which is column 1 of row 1.
  const int k = position - first;
  return {k % columns * cellWidth, k / columns * cellHeight, cellWidth, cellHeight};
}

CellRect BrowserGrid::imageArea(int position) const {
  CellRect cell = cellRect(position);
  cell.height -= captionLines * lineHeight;
  return cell;
}

std::optional<int> BrowserGrid::hitTest(int x, int y, int clientWidth, int clientHeight, int count) const {
  // Negative coordinates must go first: -10 / 64 truncates to 0 and would count as column 0.
  if (x < 0 || y < 0 || x >= clientWidth || y >= clientHeight) return std::nullopt;
  const int position = x / cellWidth + y / cellHeight * columns + first;
  if (position >= count) return std::nullopt;
  return position;
}

std::optional<int> BrowserGrid::scrollTarget(ScrollRequest request, int count, int thumb) const {
  int v = first;
  switch (request) {
    case ScrollRequest::LineUp: v = first - columns; break;
    case ScrollRequest::LineDown: v = first + columns; break;
    case ScrollRequest::PageUp: v = std::max(0, first - (rows - 1) * columns); break;
    case ScrollRequest::PageDown: v = first + (rows - 1) * columns; break;
    case ScrollRequest::Thumb: v = thumb * columns; break;
    case ScrollRequest::Top: v = 0; break;
    case ScrollRequest::Bottom: v = std::max(0, count - (rows - 1) * columns); break;
    case ScrollRequest::Other: break;
  }
  // Truncated toward zero, as integer division does.
  v = v / columns * columns;
  if (v < 0 || v >= count || v == first) return std::nullopt;
  return v;
}

void BrowserGrid::fitClient(int clientWidth, int clientHeight) {
  columns = std::max(1, clientWidth / cellWidth);
  rows = std::max(1, clientHeight / cellHeight);
}

int BrowserGrid::visibleCells(int clientHeight) const {
  // Rounds the rows up: height 300 with cells of 80 gives 379 / 80 = 4 rows.
  return (clientHeight + cellHeight - 1) / cellHeight * columns;
}

int snapToCells(int proposed, int cell) {
  const int whole = proposed / cell;
  const int remainder = proposed % cell;
  // For cells of 64, 96 stays at 64 because exactly half does not round up, while 100 becomes 128.
  return std::max(1, whole + (remainder * 2 > cell ? 1 : 0)) * cell;
}

std::optional<int> findByFirstCharacter(const library::BeneView& view, char typed) {
  const char wanted = lowered(typed);
  const bool byAuthor = view.sortKey() == library::SortKey::Author;
  for (size_t i = 0; i < view.count(); ++i) {
    const library::BeneRecord* record = view.record(i);
    if (record == nullptr) continue;
    const std::string_view key = byAuthor ? record->creatorText() : record->nameText();
    // An empty key reads as its terminator, which is below every character.
    const unsigned char first = key.empty() ? 0 : static_cast<unsigned char>(lowered(key.front()));
    // Compared unsigned, so bytes from 0x80 up rank after ASCII letters instead of below zero.
    const unsigned char target = static_cast<unsigned char>(wanted);
    if (view.ascending() ? first >= target : first <= target) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string cellTooltip(const library::BeneRecord& record) {
  std::string text(record.nameText());
  text += " - ";
  text += record.creatorText();
  text += " (";
  text += library::formatRecordDate(record, true, false, true);
  text += ")";
  return text;
}

}  // namespace zarno::ui
