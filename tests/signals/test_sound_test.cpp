/*
 * Checks the synthetic sound source by generating chosen frames and reading back the waveform and
 * spectrum bytes that host() exposes. Each generate() call replaces those bytes, so a test
 * measures or compares them before it asks for another frame. The checks cover repeatability by
 * seed, loudness at known points of the song, the spectrum against an independent transform of
 * musicSample(), and the separate tone kind.
 */
#include "signals/test_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The spectrum against a plain DFT of the same samples: the latest 1152 under a Hann window,
// each band's level over 72 dB below a full-scale sine.
TEST(TestSoundTest, TheSpectrumIsTheFourierTransformOfTheSamples) {
  constexpr int n = 2 * kHostSamples;
  TestSound sound;
  for (int frame : {kChorusFrame, kChorusFrame + 7, kBreakdownFrame}) {
    sound.generate(frame, kFps);
    // The window ends at the frame's own time: frame 750 at 25 fps is 30 seconds of samples.
    // Multiplying before dividing keeps the fraction of a second for frames such as 757.
    const int64_t end = int64_t(frame) * TestSound::kSampleRate / kFps;
    std::vector<double> samples[2] = {std::vector<double>(n), std::vector<double>(n)};
    for (int i = 0; i < n; ++i) {
      float left, right;
      sound.musicSample(end - n + i, left, right);
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
      samples[0][size_t(i)] = left * hann;
      samples[1][size_t(i)] = right * hann;
    }
    int off = 0;
    for (int channel = 0; channel < 2; ++channel) {
      for (int bin = 0; bin < kHostSamples; bin += 5) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
          re += samples[channel][size_t(i)] * std::cos(2 * M_PI * bin * i / n);
          im -= samples[channel][size_t(i)] * std::sin(2 * M_PI * bin * i / n);
        }
        const double magnitude = std::hypot(re, im);
        // A full-scale sine centred on a band sums to n / 4 under the Hann window, 288 here, and
        // maps to 255. A tenth of that is 20 dB lower and gives 255 * 52 / 72, about 184.
        const double level = magnitude > 0 ? 255.0 * (20 * std::log10(magnitude / (n / 4.0)) + 72.0) / 72.0 : 0;
        const double expected = std::clamp(level, 0.0, 255.0);
        const double got = sound.host().spectrumData[channel][bin];
        if (std::abs(got - expected) > 1.0) ++off;
      }
    }
    EXPECT_EQ(off, 0) << "frame " << frame;
  }
}

TEST(TestSoundTest, TheToneIsTheGlidingToneAndBeat) {
  TestSound tone(TestSoundKind::Tone);
  tone.generate(0, 10);
  // A beat at frame 0: the bass bands are near the top, the waveform is not silent.
  EXPECT_GT(tone.host().spectrumData[0][0], 200);
  EXPECT_GT(rms(tone, 0), 20.0);
  EXPECT_EQ(std::memcmp(tone.host().spectrumData[0], tone.host().spectrumData[1], kHostSamples), 0);
}

}  // namespace
}  // namespace zarno::signals
