#include "sound/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zarno::sound {
namespace {

// Interleaved stereo frames whose left sample is the frame number and right its negation.
std::vector<float> numberedFrames(int first, int count) {
  std::vector<float> frames;
  for (int f = first; f < first + count; ++f) frames.insert(frames.end(), {float(f), -float(f)});
  return frames;
}

TEST(SampleRingTest, ReadsTheFramesEndingAtAnyFrameItStillHolds) {
  SampleRing ring(8);
  ring.reset({2, 44100});
  ring.write(numberedFrames(0, 5));
  ring.write(numberedFrames(5, 6));  // wraps: frames 3..10 are held
  EXPECT_EQ(ring.written(), 11);
  struct Case { int64_t end; std::vector<float> left; };
  const Case cases[] = {
      {11, {7, 8, 9, 10}},  // the latest
      {6, {0, 3, 4, 5}},    // frame 2 was overwritten
      {13, {9, 10, 0, 0}},  // not written yet
      {2, {0, 0, 0, 0}},    // frames 0 and 1 were overwritten, the others never existed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    std::vector<float> left(4), right(4);
    const SampleFormat format = ring.read(c.end, left, right);
    EXPECT_EQ(format.sampleRate, 44100);
    for (size_t i = 0; i < 4; ++i) {
      const float expected = c.left[i];
      EXPECT_EQ(left[i], expected) << i;
      EXPECT_EQ(right[i], -expected) << i;
    }
  }
}

TEST(SampleRingTest, AWriteLargerThanTheRingKeepsItsNewestFrames) {
  SampleRing ring(4);
  ring.reset({2, 48000});
  ring.write(numberedFrames(0, 10));
  std::vector<float> left(4), right(4);
  ring.readLatest(left, right);
  EXPECT_EQ(left, (std::vector<float>{6, 7, 8, 9}));
  EXPECT_EQ(ring.written(), 10);
}

TEST(SampleRingTest, MonoFramesFillBothChannelsAndResetForgetsEverything) {
  SampleRing ring(16);
  ring.reset({1, 22050});
  const std::vector<float> mono = {1, 2, 3};
  ring.write(mono);
  std::vector<float> left(3), right(3);
  EXPECT_EQ(ring.readLatest(left, right).channels, 1);
  EXPECT_EQ(left, mono);
  EXPECT_EQ(right, mono);

  ring.reset({2, 44100});
  EXPECT_EQ(ring.written(), 0);
  ring.readLatest(left, right);
  EXPECT_EQ(left, (std::vector<float>{0, 0, 0}));
  // A partial frame at the end of a write is dropped.
  ring.write(std::vector<float>{5, -5, 6});
  EXPECT_EQ(ring.written(), 1);
}

// Both channels are copied over the same count: a right span shorter than the left would be
// written past its end, so the ring stops the program instead, in every build type.
TEST(SampleRingTest, ChannelsOfDifferentLengthsStopTheProgramEvenWithAssertsCompiledOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SampleRing ring(8);
  ring.reset({2, 44100});
  ring.write(numberedFrames(0, 8));
  std::vector<float> left(4), right(3);
  EXPECT_DEATH(ring.readLatest(left, right), "internal check failed .*left.size\\(\\) == right.size\\(\\)");
}

}  // namespace
}  // namespace zarno::sound
