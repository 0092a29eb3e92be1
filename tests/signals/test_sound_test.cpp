#include "signals/test_sound.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signals/frequency_analyser.h"

namespace zarno::signals {
namespace {

constexpr int kFps = 25;

// Frames of the 64-second song at 25 fps.
constexpr int kChorusFrame = 30 * kFps;
constexpr int kBreakdownFrame = 42 * kFps;
// Frame 1187 is 47.48 s in, far enough into the second that the earlier samples the spectrum looks
// back on are silent too.
constexpr int kSilentSecondFrame = 47 * kFps + 12;

double rms(const TestSound& sound, int channel) {
  double sum = 0;
  for (int i = 0; i < kHostSamples; ++i) {
    // The bytes hold signed samples in an unsigned type: 0xFF has to count as -1, not 255, or
    // quiet sound would measure as loud.
    const double v = static_cast<int8_t>(sound.host().waveformData[channel][i]);
    sum += v * v;
  }
  return std::sqrt(sum / kHostSamples);
}

bool allZero(const uint8_t (*channels)[kHostSamples]) {
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kHostSamples; ++i) {
      if (channels[c][i] != 0) return false;
    }
  }
  return true;
}

TEST(TestSoundTest, KindsByName) {
  EXPECT_EQ(testSoundKindNamed("music"), TestSoundKind::Music);
  EXPECT_EQ(testSoundKindNamed("tone"), TestSoundKind::Tone);
  EXPECT_FALSE(testSoundKindNamed("Music").has_value());
  EXPECT_FALSE(testSoundKindNamed("").has_value());
}

TEST(TestSoundTest, TheSameSeedAndFrameGiveTheSameBytesAnotherSeedOtherBytes) {
  TestSound a, b, other(TestSoundKind::Music, 7);
  // Out of order, so nothing carries over from one frame to the next.
  for (int frame : {kChorusFrame, 3, kChorusFrame + 1}) {
    a.generate(frame, kFps);
    b.generate(frame, kFps);
    other.generate(frame, kFps);
    EXPECT_EQ(std::memcmp(a.host().waveformData, b.host().waveformData, 2 * kHostSamples), 0) << frame;
    EXPECT_EQ(std::memcmp(a.host().spectrumData, b.host().spectrumData, 2 * kHostSamples), 0) << frame;
  }
  // After the loop the three sounds hold frame 751, so only the seed differs here.
  EXPECT_NE(std::memcmp(a.host().waveformData, other.host().waveformData, 2 * kHostSamples), 0);
}

TEST(TestSoundTest, TheSongHasLoudQuietAndSilentPassagesAndTwoDifferentChannels) {
  TestSound sound;
  sound.generate(0, kFps);
  EXPECT_TRUE(allZero(sound.host().waveformData));
  EXPECT_TRUE(allZero(sound.host().spectrumData));

  double chorus = 0, breakdown = 0;
  int stereoDifferences = 0;
  // Averaging 25 consecutive frames, one second at this rate, keeps a single beat or gap from
  // deciding the loudness.
  for (int k = 0; k < 25; ++k) {
    sound.generate(kChorusFrame + k, kFps);
    chorus += rms(sound, 0) / 25;
    for (int i = 0; i < kHostSamples; ++i) {
      stereoDifferences += sound.host().waveformData[0][i] != sound.host().waveformData[1][i];
    }
    sound.generate(kBreakdownFrame + k, kFps);
    breakdown += rms(sound, 0) / 25;
  }
  EXPECT_GT(chorus, 30.0);
  EXPECT_GT(breakdown, 1.0);
  EXPECT_GT(chorus, breakdown * 3);
  EXPECT_GT(stereoDifferences, 25 * kHostSamples / 2);

  sound.generate(kSilentSecondFrame, kFps);
  EXPECT_TRUE(allZero(sound.host().waveformData));
  EXPECT_TRUE(allZero(sound.host().spectrumData));
}

// The test sound's spectrum is the one every other sound source gives of the same samples: a bene
// chosen with it hears the same spectrum live.
TEST(TestSoundTest, TheSpectrumIsTheAnalysersOfTheLatestSamples) {
  constexpr int n = kSpectrumFftSize;
  TestSound sound;
  FrequencyAnalyser analyser;
  for (int frame : {kChorusFrame, kChorusFrame + 7, kBreakdownFrame}) {
    sound.generate(frame, kFps);
    const int64_t end = int64_t(frame) * TestSound::kSampleRate / kFps;
    std::vector<float> samples[2] = {std::vector<float>(n), std::vector<float>(n)};
    for (int i = 0; i < n; ++i) sound.musicSample(end - n + i, samples[0][size_t(i)], samples[1][size_t(i)]);
    for (int channel = 0; channel < 2; ++channel) {
      uint8_t bands[kSpectrumBands];
      analyser.analyse(samples[channel], bands);
      EXPECT_EQ(std::memcmp(bands, sound.host().spectrumData[channel], kSpectrumBands), 0) << "frame " << frame;
      // The kick and the bass light the bottom bands in every frame of the chorus.
      if (frame != kBreakdownFrame) {
        EXPECT_GT(*std::max_element(bands, bands + 8), 150) << "frame " << frame;
      }
    }
  }
}

TEST(TestSoundTest, TheToneIsTheGlidingToneAndBeat) {
  TestSound tone(TestSoundKind::Tone);
  tone.generate(0, 10);
  // A beat at frame 0: the thump (1.5 cycles per 576 samples, 115 Hz) lights its band, the tone
  // (8 cycles, 613 Hz) its own, and the waveform is not silent.
  const uint8_t* spectrum = tone.host().spectrumData[0];
  EXPECT_GT(spectrum[2], 180);
  EXPECT_GT(spectrum[15], 200);
  EXPECT_LT(spectrum[100], 60);
  EXPECT_GT(rms(tone, 0), 20.0);
}

}  // namespace
}  // namespace zarno::signals
