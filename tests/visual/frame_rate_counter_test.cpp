// The frame-rate counter and its overlay text, and the seed of a run.
#include "visual/frame_rate_counter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "visual/run_seed.h"

namespace zarno::visual {
namespace {

TEST(FrameRateCounterTest, RatesComeEveryTwoSecondsAndInBetweenFromTheCountSoFar) {
  uint32_t now = 1000;
  FrameRateCounter counter([&] { return now; });
  EXPECT_EQ(counter.rate(), 0.0);
  for (int i = 0; i < 10; ++i) {
    now += 100;
    counter.tick();
  }
  EXPECT_DOUBLE_EQ(counter.rate(), 10.0);  // 10 frames in 1000 ms, no rate yet
  for (int i = 0; i < 11; ++i) {
    now += 100;
    counter.tick();
  }
  EXPECT_DOUBLE_EQ(counter.rate(), 21 / 2100.0 * 1000);  // the first rate, after 2100 ms
  EXPECT_EQ(counter.count(), 0);
  now = 0xFFFFFFF0u;  // the tick count wraps
  counter.reset();
  now += 0x30;
  counter.tick();
  EXPECT_DOUBLE_EQ(counter.rate(), 1 / 48.0 * 1000);
}

TEST(FrameRateCounterTest, TheOverlayTextHasItsFixedFormat) {
  EXPECT_EQ(frameRateText(12.34, 7, -1, 300), "fps=12.3  t=7 xm=-1 ym=300");
  EXPECT_EQ(frameRateText(123.45, 0, 0, 0), "fps=123.5 t=0 xm=0 ym=0");
}

// A run replays the same mutations when ZARNO_RANDOM_SEED names a number; anything else in it is
// no seed, and the time is taken as without it.
TEST(RunSeedTest, TheEnvironmentNamesTheSeedOnlyAsAWholeNumber) {
  struct Case {
    const char* value;
    std::optional<uint32_t> seed;  // nothing: the time's
  } cases[] = {{"1", 1u}, {"4294967295", 4294967295u}, {"0", 0u}, {"", std::nullopt}, {"12x", std::nullopt}, {"x", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("ZARNO_RANDOM_SEED", c.value, 1);
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t seed = runSeed();
    if (c.seed) {
      EXPECT_EQ(seed, *c.seed);
    } else {
      EXPECT_GE(seed, before);
      EXPECT_LE(seed, static_cast<uint32_t>(std::time(nullptr)));
    }
  }
  unsetenv("ZARNO_RANDOM_SEED");
}

}  // namespace
}  // namespace zarno::visual
