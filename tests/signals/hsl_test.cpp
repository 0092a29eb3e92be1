#include "signals/hsl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zarno::signals {
namespace {

TEST(MuldivTest, RoundsToNearestWithHalvesAwayFromZero) {
  EXPECT_EQ(muldiv(254, 41, 42), 248);  // 247.95
  EXPECT_EQ(muldiv(1, 1, 2), 1);        // 0.5 up
  EXPECT_EQ(muldiv(3, 1, 2), 2);        // 1.5 up
  EXPECT_EQ(muldiv(1, 1, 3), 0);
  EXPECT_EQ(muldiv(2, 1, 3), 1);
  EXPECT_EQ(muldiv(128, 510, 255), 256);
  EXPECT_EQ(muldiv(127, 510, 255), 254);
  EXPECT_EQ(muldiv(-1, 1, 2), -1);  // -0.5 away from zero
  EXPECT_EQ(muldiv(1, -3, 2), -2);  // -1.5
  EXPECT_EQ(muldiv(-5, 1, -2), 3);  // 2.5
  EXPECT_EQ(muldiv(-4, 1, 3), -1);  // -1.33
  EXPECT_EQ(muldiv(0, 7, 9), 0);
}

TEST(MuldivTest, UsesA64BitIntermediate) {
  EXPECT_EQ(muldiv(1 << 20, 1 << 20, 1 << 20), 1 << 20);
  EXPECT_EQ(muldiv(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(muldiv(std::numeric_limits<int32_t>::min(), 3, 3), std::numeric_limits<int32_t>::min());
}

TEST(MuldivTest, MatchesTheFloorFormulaForNonNegativeProducts) {
  for (int32_t a = 0; a <= 300; a += 7)
    for (int32_t b = 0; b <= 510; b += 11)
      for (int32_t c : {3, 42, 255}) EXPECT_EQ(muldiv(a, b, c), (a * b + c / 2) / c) << a << " " << b << " " << c;
}

TEST(MuldivTest, ZeroDivisorOrOverflowGivesMinusOneAsMulDiv) {
  EXPECT_EQ(muldiv(5, 5, 0), -1);
  EXPECT_EQ(muldiv(std::numeric_limits<int32_t>::max(), 4, 2), -1);
}

TEST(HslToRgbTest, ZeroSaturationIsGrey) {
  EXPECT_EQ(hslToRgb(0, 0, 200), (RgbColor{200, 200, 200}));
  for (int h = 0; h < 256; h += 17)
    for (int l = 0; l < 256; l += 5) EXPECT_EQ(hslToRgb(h, 0, l), (RgbColor{uint8_t(l), uint8_t(l), uint8_t(l)}));
}

TEST(HslToRgbTest, PureRedAndGreenAndTheEdgeOfThePlateau) {
  // m2 = 255, m1 = 1: r = ramp(85) = 255, g = ramp(0) = 1, b = ramp(-85) = m1 = 1.
  EXPECT_EQ(hslToRgb(0, 255, 128), (RgbColor{255, 1, 1}));
  // r = ramp(170) = 1, g = ramp(85) = 255, b = ramp(0) = 1.
  EXPECT_EQ(hslToRgb(85, 255, 128), (RgbColor{1, 255, 1}));
  // The plateau starts at 42, not 43.
  EXPECT_EQ(hslToRgb(42, 255, 128).green, 255);
  EXPECT_EQ(hslToRgb(41, 255, 128).green, 249);  // 1 + muldiv(254, 41, 42)
}

TEST(HslToRgbTest, SectorBoundsAre42And127And170) {
  // With s = 255, l = 128: m1 = 1, m2 = 255. The green channel reads ramp(h) directly.
  EXPECT_EQ(hslToRgb(126, 255, 128).green, 255);
  EXPECT_EQ(hslToRgb(127, 255, 128).green, 255);                      // 1 + muldiv(254, 43, 42) = 261, limited
  EXPECT_EQ(hslToRgb(128, 255, 128).green, 1 + muldiv(254, 42, 42));  // 255
  EXPECT_EQ(hslToRgb(129, 255, 128).green, 1 + muldiv(254, 41, 42));  // 249
  EXPECT_EQ(hslToRgb(169, 255, 128).green, 1 + muldiv(254, 1, 42));   // 7
  EXPECT_EQ(hslToRgb(170, 255, 128).green, 1);
  EXPECT_EQ(hslToRgb(254, 255, 128).green, 1);
  // At 127 the falling ramp already applies, and overshoots m2 by one step: with l = 64 (m1 = 0,
  // m2 = 128) green is muldiv(128, 43, 42) = 131, where a bound of 128 would give the plateau 128.
  EXPECT_EQ(hslToRgb(127, 255, 64), (RgbColor{0, 131, 128}));
  EXPECT_EQ(hslToRgb(126, 255, 64).green, 128);
  EXPECT_EQ(hslToRgb(128, 255, 64).green, 128);  // muldiv(128, 42, 42)
  EXPECT_EQ(hslToRgb(1, 255, 128).green, 1 + muldiv(254, 1, 42));
}

TEST(HslToRgbTest, HueCircleIs255StepsLong) {
  // Red reads ramp(h + 85) and wraps by 255: h = 170 gives ramp(0), h = 171 ramp(1), h = 255 ramp(85).
  EXPECT_EQ(hslToRgb(170, 255, 128).red, 1);
  EXPECT_EQ(hslToRgb(171, 255, 128).red, 1 + muldiv(254, 1, 42));
  EXPECT_EQ(hslToRgb(255, 255, 128).red, 255);
  EXPECT_EQ(hslToRgb(255, 255, 128), hslToRgb(0, 255, 128));
  // Blue reads ramp(h - 85): negative below 85 gives m1.
  for (int h = 0; h < 85; ++h) EXPECT_EQ(hslToRgb(h, 255, 128).blue, 1) << h;
  EXPECT_EQ(hslToRgb(85, 255, 128).blue, 1);
  EXPECT_EQ(hslToRgb(86, 255, 128).blue, 1 + muldiv(254, 1, 42));
  EXPECT_EQ(hslToRgb(170, 255, 128).blue, 255);
}

TEST(HslToRgbTest, FullLightnessIsWhiteForEverySaturation) {
  for (int s = 0; s < 256; ++s)
    for (int h = 0; h < 256; h += 15) EXPECT_EQ(hslToRgb(h, s, 255), (RgbColor{255, 255, 255})) << h << " " << s;
}

TEST(HslToRgbTest, ZeroLightnessIsBlack) {
  for (int s = 0; s < 256; s += 3)
    for (int h = 0; h < 256; h += 15) EXPECT_EQ(hslToRgb(h, s, 0), (RgbColor{0, 0, 0})) << h << " " << s;
}

TEST(HslToRgbTest, UpperLightnessUsesTheSecondFormula) {
  // l = 200, s = 100: m2 = 200 + 100 - muldiv(200, 100, 255) = 300 - 78 = 222, m1 = 178.
  const RgbColor c = hslToRgb(0, 100, 200);
  EXPECT_EQ(c.red, 222);
  EXPECT_EQ(c.green, 178);
  EXPECT_EQ(c.blue, 178);
  // l = 127 still the first: m2 = muldiv(127, 355, 255) = 177, m1 = 77.
  EXPECT_EQ(hslToRgb(0, 100, 127), (RgbColor{177, 77, 77}));
  // At l = 127, s = 255 the two formulas differ: the first gives m2 = 254, m1 = 0.
  EXPECT_EQ(hslToRgb(0, 255, 127), (RgbColor{254, 0, 0}));
  // l = 128 the second: m2 = 128 + 100 - muldiv(128, 100, 255) = 228 - 50 = 178, m1 = 78.
  EXPECT_EQ(hslToRgb(0, 100, 128), (RgbColor{178, 78, 78}));
}

TEST(HslToRgbTest, FullySaturatedHuesHaveOneChannelAtEachEnd) {
  // The three channels sit 85 apart on the 255-step circle: exactly one is on the plateau (m2 = 255)
  // and one in the last sector (m1 = 1) for every hue.
  for (int h = 0; h < 256; ++h) {
    const RgbColor c = hslToRgb(h, 255, 128);
    EXPECT_EQ(std::max({c.red, c.green, c.blue}), 255) << h;
    EXPECT_EQ(std::min({c.red, c.green, c.blue}), 1) << h;
  }
}

}  // namespace
}  // namespace zarno::signals
