/*
 * Takes one cross fade through its whole life: idle, started with an old renderer, advanced to its
 * end and stopped.
 */
#include "visual/cross_fade.h"

#include <gtest/gtest.h>

#include <memory>

namespace zarno::visual {
namespace {

TEST(CrossFadeTest, TheOldBeneBlendsOutOverThirtyFramesAndNothingStartsWithoutOne) {
  CrossFade fade;
  EXPECT_FALSE(fade.running());
  EXPECT_EQ(fade.frame(), -1);
  fade.start(nullptr);
  EXPECT_FALSE(fade.running());
  EXPECT_EQ(fade.frame(), -1);

  // Kept only to compare with previous(). The unique_ptr below takes ownership, so nothing is
  // deleted here.
  auto* old = new render::BeneRenderer;
  fade.start(std::unique_ptr<render::BeneRenderer>(old));
  EXPECT_EQ(fade.previous(), old);
  EXPECT_EQ(fade.frame(), 0);
  int shown = 0;
  // Below zero, so that even a first weight of 0 counts as a rise.
  int32_t lastWeight = -1;
  while (fade.running()) {
    fade.advance();
    EXPECT_GT(fade.weight(), lastWeight);
    lastWeight = fade.weight();
    ++shown;
  }
  EXPECT_EQ(shown, CrossFade::kFrames);
  EXPECT_EQ(lastWeight, 256) << "the last frame of the fade is the new picture alone";
  EXPECT_NE(fade.previous(), nullptr) << "kept until the next bene or stop";
  fade.stop();
  EXPECT_EQ(fade.previous(), nullptr);
  EXPECT_EQ(fade.frame(), -1);
}

}  // namespace
}  // namespace zarno::visual
