/*
 * Checks the modes offered for a given screen size, and the lookups by index and by size before a
 * list exists and while it does.
 */
#include "visual/display_modes.h"

#include <gtest/gtest.h>

namespace zarno::visual {
namespace {

TEST(DisplayModesTest, TheDisplayOffersTheCommonSizesThatFitSorted) {
  const std::vector<DisplayMode> modes = DisplayModes::modesFor({640, 480});
  const std::vector<DisplayMode> expected = {{320, 240}, {400, 300}, {512, 384}, {640, 400}, {640, 480}};
  EXPECT_EQ(modes, expected);
  // The screen's own size ends the list even when it is as odd as 700 × 500.
  const std::vector<DisplayMode> odd = DisplayModes::modesFor({700, 500});
  EXPECT_EQ(odd.back(), (DisplayMode{700, 500}));
  EXPECT_TRUE(DisplayModes::modesFor({319, 1000}).empty());
  DisplayModes display;
  EXPECT_FALSE(display.modeSize(0)) << "no list yet";
  ASSERT_TRUE(display.initDisplay({1920, 1080}));
  // The list is sorted, so the screen's own size has the last index.
  EXPECT_EQ(display.findMode(1920, 1080), static_cast<int>(display.modes().size()) - 1);
  EXPECT_EQ(display.findMode(1920, 1200), -1);
  EXPECT_FALSE(display.modeSize(-1));
  EXPECT_EQ(*display.modeSize(0), (DisplayMode{320, 240}));
  display.release();
  EXPECT_FALSE(display.available());
}

}  // namespace
}  // namespace zarno::visual
