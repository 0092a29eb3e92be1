/*
 * Checks the arithmetic of the bene browser without a window: scrolling, the cell under a pixel,
 * fitting to a window size, finding by first letter and the tooltip text. Positions count benes in
 * display order, and the grid's first field is the position in its top left cell. The grid is a
 * plain value whose fields the tests set directly, while the letter search needs a sorted view
 * attached to a library.
 */
#include "ui/browser_grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zarno::ui {
namespace {

// Without a creator the field stays unset, which the sort by author and the tooltip both have to
// cope with.
std::unique_ptr<library::BeneRecord> record(const char* name, const char* creator = nullptr) {
  auto r = std::make_unique<library::BeneRecord>();
  r->setName(name);
  r->setBene("x");
  if (creator != nullptr) r->setCreator(creator);
  return r;
}

BrowserGrid grid4x2(int first = 0) {
  BrowserGrid grid;
  grid.columns = 4;
  grid.rows = 2;
  grid.first = first;
  return grid;
}

TEST(BrowserGrid, ScrollRequestsFollowTheTableWithTenBenesInFourByTwo) {
  struct Case {
    int first;
    ScrollRequest request;
    // Row the thumb was dragged to; times 4 columns it gives the target, so 2 leads to 8 and 3 to
    // 12, which is past the end.
    int thumb;
    // The new first position, or empty when the grid should stay where it is.
    std::optional<int> target;
  } cases[] = {
      {0, ScrollRequest::Bottom, 0, 4},     // 10 - 4 = 6, truncated to 4
      {0, ScrollRequest::PageDown, 0, 4},
      {8, ScrollRequest::LineDown, 0, {}},  // 12 is past the last bene
      {4, ScrollRequest::LineDown, 0, 8},
      {4, ScrollRequest::LineUp, 0, 0},
      {0, ScrollRequest::LineUp, 0, {}},    // negative
      {4, ScrollRequest::PageUp, 0, 0},
      {0, ScrollRequest::PageUp, 0, {}},    // clamped to 0, which is where it is
      {8, ScrollRequest::Top, 0, 0},
      {0, ScrollRequest::Thumb, 2, 8},
      {0, ScrollRequest::Thumb, 3, {}},     // 12
      {4, ScrollRequest::Bottom, 0, {}},    // already there
      {4, ScrollRequest::Other, 0, {}},
  };
  for (const Case& c : cases) {
    const BrowserGrid grid = grid4x2(c.first);
    EXPECT_EQ(grid.scrollTarget(c.request, 10, c.thumb), c.target)
        << "first " << c.first << " request " << static_cast<int>(c.request);
  }
  BrowserGrid grid = grid4x2(8);
  grid.cellHeight = 75;
  EXPECT_EQ(grid.scrollPixels(4), 75);  // one row down the window: the content moves down
  // The scroll bar counts rows: ten benes in fours fill rows 0 to 2, and first 8 divided by 4
  // columns is row 2.
  EXPECT_EQ(grid.scrollMaximum(10), 2);
  EXPECT_EQ(grid.scrollPosition(), 2);
}

TEST(BrowserGrid, CellsAndHitTest) {
  BrowserGrid grid = grid4x2(4);
  grid.setCaptions(2, 13);
  EXPECT_EQ(grid.cellHeight, 64 + 26);
  // Position 9 is five cells after first 4, so column 1 and row 1: left 64, top 90, then width and
  // height. The image area leaves out the 26 pixels of captions.
  EXPECT_EQ(grid.cellRect(9), (CellRect{64, 90, 64, 90}));
  EXPECT_EQ(grid.imageArea(9), (CellRect{64, 90, 64, 64}));
  // 70 / 64 is column 1 and 100 / 90 is row 1, so 4 + 4 + 1 = 9. The client area of 256 by 180
  // holds exactly four by two cells, which makes y = 180 the first pixel outside.
  EXPECT_EQ(grid.hitTest(70, 100, 256, 180, 10), 9);
  EXPECT_EQ(grid.hitTest(130, 100, 256, 180, 10), std::nullopt);  // position 10: past the last
  EXPECT_EQ(grid.hitTest(0, 0, 256, 180, 10), 4);
  EXPECT_EQ(grid.hitTest(-1, 0, 256, 180, 10), std::nullopt);
  EXPECT_EQ(grid.hitTest(0, 180, 256, 180, 10), std::nullopt);
  EXPECT_EQ(grid.hitTest(0, 0, 256, 180, 0), std::nullopt);  // empty library
  grid.setCaptions(0, 13);
  EXPECT_EQ(grid.cellHeight, 64);
  EXPECT_EQ(grid.cellWidth, 64);
}

TEST(BrowserGrid, ResizingFitsAndSnapsToWholeCells) {
  BrowserGrid grid;
  // 200 / 64 gives three whole columns; 10 / 64 gives no row, which is raised to one.
  grid.fitClient(200, 10);
  EXPECT_EQ(grid.columns, 3);
  EXPECT_EQ(grid.rows, 1);  // never fewer than one
  EXPECT_EQ(grid.visibleCells(65), 6);  // a partly shown second row counts
  EXPECT_EQ(snapToCells(96, 64), 64);   // exactly half rounds down
  EXPECT_EQ(snapToCells(97, 64), 128);
  EXPECT_EQ(snapToCells(10, 64), 64);
  // 200 / 77 is about 2.6, so three cells of 77.
  EXPECT_EQ(snapToCells(200, 77), 231);
}

class TypeToFind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [name, creator] : {std::pair{"alpha", "Zed"}, {"Beta", "mia"}, {"kiwi", nullptr}, {"nectar", "Kay"},
                                 {"Zebra", "bob"}, {"", "nobody"}}) {
      auto r = record(name, creator);
      library_.addRecord(r, false);
    }
    view_.attach(&library_);
  }
  // Declared before the view that is attached to it, so it is destroyed after the view.
  library::BeneLibrary library_;
  library::BeneView view_;
};

TEST_F(TypeToFind, FindsTheFirstKeyAtOrPastTheLetterInTheViewsDirection) {
  // Library order: "", alpha, Beta, kiwi, nectar, Zebra.
  view_.setSort(library::SortKey::Name, true);
  EXPECT_EQ(findByFirstCharacter(view_, 'm'), 4);  // nectar: no name starts with m
  EXPECT_EQ(findByFirstCharacter(view_, 'M'), 4);
  EXPECT_EQ(findByFirstCharacter(view_, 'z'), 5);
  EXPECT_EQ(findByFirstCharacter(view_, '~'), std::nullopt);
  view_.setSort(library::SortKey::Name, false);    // Zebra, nectar, kiwi, Beta, alpha, ""
  // Going down, the search stops at the first key at or below the letter: Zebra and nectar lie
  // above m, kiwi does not.
  EXPECT_EQ(findByFirstCharacter(view_, 'm'), 2);  // kiwi
  EXPECT_EQ(findByFirstCharacter(view_, 'a'), 4);
  view_.setSort(library::SortKey::Author, true);   // kiwi (no creator), bob, Kay, mia, nobody, Zed
  // The search passes the empty creator, bob and Kay and stops at mia, who made Beta.
  EXPECT_EQ(std::string(view_.record(*findByFirstCharacter(view_, 'l'))->nameText()), "Beta");
  EXPECT_EQ(findByFirstCharacter(view_, '\0'), 0);  // an absent creator counts as empty
}

TEST(BrowserGrid, TooltipNamesTheBeneItsMakerAndItsDate) {
  auto r = record("swirl", "ann");
  r->setCreated(*library::oleDateFromCalendar({2024, 3, 9, 14, 5, 0}));
  EXPECT_EQ(cellTooltip(*r), "swirl - ann (03/09/2024)");
  auto anonymous = record("plain");
  anonymous->setCreated(*library::oleDateFromCalendar({2001, 12, 31, 0, 0, 0}));
  // The creator's place stays empty, which leaves two spaces after the dash.
  EXPECT_EQ(cellTooltip(*anonymous), "plain -  (12/31/2001)");
}

}  // namespace
}  // namespace zarno::ui
