/*
 * Feeds synthetic sound to the spectrum analyser and compares the resulting band bytes with levels
 * worked out separately in decibels. Pure tones check position and height, silence and extreme
 * amplitudes check the ends of the scale, and a long noisy signal checks how loud material spreads
 * over it. The analyser takes a run of samples of at least one window and fills an array of
 * kSpectrumBands bytes.
 */
#include "signals/frequency_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zarno::signals {
namespace {

std::vector<float> sine(double hz, double amplitude, int32_t rate, int frames = kSpectrumFftSize) {
  std::vector<float> samples(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) samples[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return samples;
}

// The level the rules give a band whose amplitude is `dbfs` below full scale.
double levelOf(double dbfs) {
  // Linear in decibels: the floor gives 0, the top gives 255, and anything outside is limited. The
  // result stays unrounded, so comparisons with a byte need a tolerance.
  return std::clamp((dbfs - kSpectrumFloorDb) / (kSpectrumTopDb - kSpectrumFloorDb) * 255.0, 0.0, 255.0);
}

TEST(FrequencyAnalyserTest, ASineLandsInItsBandAtTheLevelOfItsAmplitude) {
  struct Case { int band; double amplitude; int32_t rate; };
  // The amplitudes run from 0.5, about -6 dB, down to 0.001, which is -60 dB. The rates differ
  // because a band's centre frequency depends on the rate.
  const Case cases[] = {{1, 0.5, 44100}, {25, 0.1, 44100}, {25, 0.1, 48000}, {200, 0.01, 44100},
                        {400, 0.5, 22050}, {574, 0.25, 48000}, {60, 0.001, 44100}};
  FrequencyAnalyser analyser;
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << "band " << c.band << " amplitude " << c.amplitude << " rate " << c.rate);
    // A tone at the exact centre keeps its peak in one band instead of sharing it with a
    // neighbour.
    const std::vector<float> tone = sine(spectrumBandCentreHz(c.band, c.rate), c.amplitude, c.rate);
    uint8_t bands[kSpectrumBands];
    analyser.analyse(tone, bands);
    EXPECT_EQ(std::max_element(bands, bands + kSpectrumBands) - bands, c.band);
    EXPECT_NEAR(bands[c.band], levelOf(20 * std::log10(c.amplitude)), 1.0);
    // Hann's side lobes leave nothing above the floor a few bands away.
    if (c.band + 40 < kSpectrumBands) {
      EXPECT_EQ(bands[c.band + 40], 0);
    }
    if (c.band >= 40) {
      EXPECT_EQ(bands[c.band - 40], 0);
    }
  }
}

TEST(FrequencyAnalyserTest, SilenceAndTheEndsOfTheScale) {
  FrequencyAnalyser analyser;
  const std::vector<float> silence(kSpectrumFftSize + 100, 0.0f);
  uint8_t bands[kSpectrumBands];
  // Filled with a nonzero value first, so a band the analyser failed to write would be noticed.
  std::fill(bands, bands + kSpectrumBands, uint8_t(0xA5));
  analyser.analyse(silence, bands);
  EXPECT_TRUE(std::all_of(bands, bands + kSpectrumBands, [](uint8_t b) { return b == 0; }));

  struct Case { float amplitude; int level; };
  // Zero, NaN and negative amplitudes have no usable logarithm and must still give 0, while 2.0
  // lies above full scale and stays at 255.
  for (const Case c : {Case{0.0f, 0}, Case{std::nanf(""), 0}, Case{-1.0f, 0}, Case{std::pow(10.0f, -75.0f / 20), 0},
                       Case{std::pow(10.0f, -2.99f / 20), 255}, Case{std::pow(10.0f, -3.3f / 20), 253}, Case{2.0f, 255}}) {
    EXPECT_EQ(spectrumLevel(c.amplitude), c.level) << c.amplitude;
  }
  for (float db = -70; db < -3; db += 1) {
    // Neighbouring steps may share a level, so the scale only has to be non-decreasing.
    EXPECT_LE(spectrumLevel(std::pow(10.0f, db / 20)), spectrumLevel(std::pow(10.0f, (db + 1) / 20))) << db;
  }
}

TEST(FrequencyAnalyserTest, OnlyTheLatestSamplesCount) {
  // A loud tone long ago and silence in the last window: nothing is heard.
  std::vector<float> samples = sine(1000, 0.9, 44100, 3 * kSpectrumFftSize);
  std::fill(samples.end() - kSpectrumFftSize, samples.end(), 0.0f);
  FrequencyAnalyser analyser;
  uint8_t bands[kSpectrumBands];
  analyser.analyse(samples, bands);
  EXPECT_TRUE(std::all_of(bands, bands + kSpectrumBands, [](uint8_t b) { return b == 0; }));
}

TEST(FrequencyAnalyserTest, LoudMusicSitsHighWithoutClipping) {
  // A stand-in for a loud master: pink-ish noise (energy falling 3 dB per octave) with a kick-like
  // bass tone, at about -10 dBFS RMS, over many frames.
  const int32_t rate = 44100;
  // The fixed seed makes the engine repeat its numbers on each run.
  std::mt19937 random(7);
  std::normal_distribution<float> white(0.0f, 1.0f);
  const int frames = rate * 2;
  std::vector<float> music(static_cast<size_t>(frames));
  float b0 = 0, b1 = 0, b2 = 0;  // Paul Kellet's economy pink filter
  for (int i = 0; i < frames; ++i) {
    const float w = white(random);
    b0 = 0.99765f * b0 + w * 0.0990460f;
    b1 = 0.96300f * b1 + w * 0.2965164f;
    b2 = 0.57000f * b2 + w * 1.0526913f;
    music[size_t(i)] = 0.06f * (b0 + b1 + b2 + w * 0.1848f) + 0.2f * float(std::sin(2 * std::numbers::pi * 60 * i / rate));
  }
  double squares = 0;
  for (float s : music) squares += double(s) * s;
  // Ten times the logarithm of the mean square equals twenty times that of its root, so no square
  // root is needed.
  const double rmsDb = 10 * std::log10(squares / frames);
  // Checks the made signal itself first; outside this range the expectations below would say
  // nothing about loud music.
  ASSERT_GT(rmsDb, -14);
  ASSERT_LT(rmsDb, -6);

  FrequencyAnalyser analyser;
  int clipped = 0, bytes = 0;
  std::vector<int> lowBands;
  // Moves on by 1470 samples, a thirtieth of a second at 44100 Hz. Each call gets the song from
  // its start up to `end`, of which the last window counts.
  for (int end = kSpectrumFftSize; end <= frames; end += 1470) {
    uint8_t bands[kSpectrumBands];
    analyser.analyse(std::span<const float>(music).first(size_t(end)), bands);
    for (int b = 0; b < kSpectrumBands; ++b, ++bytes) clipped += bands[b] == 255;
    for (int b = 0; b < 64; ++b) lowBands.push_back(bands[b]);
  }
  // Puts the median in the middle slot without sorting the rest.
  std::nth_element(lowBands.begin(), lowBands.begin() + lowBands.size() / 2, lowBands.end());
  EXPECT_GT(lowBands[lowBands.size() / 2], 128);  // the lowest 2.5 kHz sits in the upper half
  // Fewer than one byte in a thousand may reach 255.
  EXPECT_LT(clipped, bytes / 1000);
}

}  // namespace
}  // namespace zarno::signals
