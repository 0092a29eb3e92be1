/*
 * Checks the geometry of the breed view on plain numbers, without a window or renderer: where the
 * parent lies, how large the client must be and which cell each child index gets. The second test
 * goes the other way, from a point to a child, and feeds the centre of each cell back in, so both
 * directions have to agree.
 */
#include "visual/breed_layout.h"

#include <gtest/gtest.h>

#include <array>

namespace zarno::visual {
namespace {

// A 256 × 256 picture at divisor 1: the parent in (128, 128)-(384, 384), children of 64 × 64
// (a quarter of the resolution) in cells of 128 × 128, twelve of them round a 512 × 512 client.
TEST(BreedLayoutTest, TheParentFillsTheMiddleAndTwelveCellsRingIt) {
  const Size picture{256, 256};
  EXPECT_EQ(breedParentRect(picture), (Rect{128, 128, 384, 384}));
  EXPECT_EQ(breedClientSize(picture), (Size{512, 512}));
  struct Case {
    int index;
    Rect cell;
  };
  // Indexes run row by row and skip the parent's middle: 0 to 3 along the top, 4 and 5 left and
  // right of it, 8 to 11 along the bottom. 12 and -1 are out of range.
  const Case cases[] = {
      {0, {0, 0, 128, 128}},     {3, {384, 0, 512, 128}},     {4, {0, 128, 128, 256}},
      {5, {384, 128, 512, 256}}, {8, {0, 384, 128, 512}},     {11, {384, 384, 512, 512}},
      {9, {128, 384, 256, 512}}, {12, {}},                    {-1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(breedCellRect(c.index, {64, 64}), c.cell) << c.index;
  EXPECT_EQ(breedCellRect(0, {}), Rect{}) << "a child without a picture has no cell";
  // Odd sizes round the parent's corner towards zero.
  EXPECT_EQ(breedParentRect({101, 75}), (Rect{50, 37, 151, 112}));
}

TEST(BreedLayoutTest, APointFindsTheFirstChildWhoseCellHoldsItAndMissingChildrenHoldNothing) {
  std::array<Size, kChildCount> children;
  children.fill({64, 64});
  EXPECT_EQ(breedCellAt({0, 0}, children), 0);
  EXPECT_EQ(breedCellAt({127, 127}, children), 0);
  EXPECT_EQ(breedCellAt({128, 0}, children), 1);
  EXPECT_EQ(breedCellAt({511, 511}, children), 11);
  EXPECT_EQ(breedCellAt({256, 256}, children), -1) << "the parent's middle";
  EXPECT_EQ(breedCellAt({512, 0}, children), -1) << "outside the grid";
  EXPECT_EQ(breedCellAt({-1, 0}, children), -1);
  // An empty size marks a missing child: (200, 10) lies where cell 1 would be.
  children[1] = {};
  EXPECT_EQ(breedCellAt({200, 10}, children), -1);
  for (int i = 0; i < kChildCount; ++i) {
    children.fill({64, 64});
    EXPECT_EQ(breedCellAt(breedCellRect(i, {64, 64}).centre(), children), i);
  }
}

}  // namespace
}  // namespace zarno::visual
