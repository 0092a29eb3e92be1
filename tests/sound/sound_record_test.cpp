#include "sound/sound_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "signals/sound_arrays.h"

namespace zarno::sound {
namespace {

// A module record's sound part, as the plug-in declares it.
struct Record {
  uint8_t waveform[2][kRecordSamples];
  uint8_t spectrum[2][kRecordSamples];
  int32_t nCh = 0;
  int32_t sRate = 0;
  Record() {
    std::fill(&waveform[0][0], &waveform[0][0] + sizeof waveform, uint8_t(0xA5));
    std::fill(&spectrum[0][0], &spectrum[0][0] + sizeof spectrum, uint8_t(0xA5));
  }
  RecordBuffers buffers() { return {waveform, spectrum, &nCh, &sRate}; }
  int peakBand(int channel) const {
    return int(std::max_element(spectrum[channel], spectrum[channel] + kRecordSamples) - spectrum[channel]);
  }
};

std::vector<float> sine(double hz, double amplitude, int32_t rate, int frames = kFftSize) {
  std::vector<float> samples(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) samples[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return samples;
}

// The band whose centre frequency is nearest to `hz`, worked out from the band width alone.
int bandHolding(double hz, int32_t rate) { return int(std::lround(hz / (double(rate) / kFftSize))) - 1; }

TEST(SoundRecordTest, ASinePeaksInTheBandHoldingItsFrequencyAndIsTheWaveform) {
  struct Case { double hz; int32_t rate; };
  for (const Case c : {Case{1000, 44100}, Case{1000, 48000}, Case{440, 44100}, Case{5000, 22050}}) {
    SCOPED_TRACE(c.hz);
    const std::vector<float> tone = sine(c.hz, 0.5, c.rate);
    Record record;
    RecordFiller filler;
    filler.fill(tone, tone, {2, c.rate}, record.buffers());
    EXPECT_EQ(record.nCh, 2);
    EXPECT_EQ(record.sRate, c.rate);
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_EQ(record.peakBand(channel), bandHolding(c.hz, c.rate));
      // Far from the tone the Hann window leaves nothing above the floor.
      EXPECT_EQ(record.spectrum[channel][bandHolding(c.hz, c.rate) + 40], 0);
    }
    // The waveform is the last 576 frames of the window, as signed bytes.
    for (int i = 0; i < kRecordSamples; ++i) {
      const int expected = int(std::lround(0.5 * 127 * std::sin(2 * std::numbers::pi * c.hz * (kFftSize - kRecordSamples + i) / c.rate)));
      ASSERT_NEAR(int8_t(record.waveform[0][i]), expected, 1) << i;
    }
  }
}

TEST(SoundRecordTest, TheSpectrumScaleIsCalibratedInDecibelsBelowFullScale) {
  // A sine exactly at a band's centre gives that band its amplitude: -20 dBFS is 50/67 of the
  // way from -70 dB to -3 dB.
  const int32_t rate = 44100;
  const int band = 25;
  const std::vector<float> tone = sine(bandCentreHz(band, rate), 0.1, rate);
  Record record;
  RecordFiller filler;
  filler.fill(tone, tone, {2, rate}, record.buffers());
  EXPECT_NEAR(record.spectrum[0][band], 50.0 / 67 * 255, 2);

  EXPECT_EQ(spectrumByte(0.0f), 0);
  EXPECT_EQ(spectrumByte(std::nanf("")), 0);
  EXPECT_EQ(spectrumByte(std::pow(10.0f, -75.0f / 20)), 0);
  EXPECT_EQ(spectrumByte(std::pow(10.0f, -2.99f / 20)), 255);
  EXPECT_EQ(spectrumByte(std::pow(10.0f, -3.3f / 20)), 253);
  EXPECT_EQ(spectrumByte(2.0f), 255);
  for (float db = -70; db < -3; db += 1) EXPECT_LE(spectrumByte(std::pow(10.0f, db / 20)), spectrumByte(std::pow(10.0f, (db + 1) / 20)));
}

TEST(SoundRecordTest, SilenceGivesAZeroSpectrumAndTheSilentWaveformOfTheSoundArrays) {
  const std::vector<float> silence(kFftSize, 0.0f);
  Record record;
  RecordFiller filler;
  filler.fill(silence, silence, {2, 48000}, record.buffers());
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_TRUE(std::all_of(record.spectrum[channel], record.spectrum[channel] + kRecordSamples, [](uint8_t b) { return b == 0; }));
  }
  // Through the plug-in's own sound copy: snd is 128 everywhere and vol 0.
  signals::SoundArrays arrays{};
  signals::copySoundData(arrays, {record.waveform, record.spectrum, record.nCh}, true, true);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(arrays.waveform[i][0], 128);
    EXPECT_EQ(arrays.waveform[i][1], 128);
    EXPECT_EQ(arrays.volume[i], 0);
    EXPECT_EQ(arrays.spectrum[i], 0);
  }

  // No stream at all (a format without channels) is the same silence, and so is a short span.
  Record none;
  filler.fill(silence, silence, {}, none.buffers());
  EXPECT_EQ(none.waveform[1][575], 0);
  EXPECT_EQ(none.spectrum[0][0], 0);
  Record shortSpan;
  filler.fill(std::span(silence).first(10), std::span(silence).first(10), {2, 44100}, shortSpan.buffers());
  EXPECT_EQ(shortSpan.spectrum[1][575], 0);
  EXPECT_EQ(shortSpan.nCh, 2);
}

TEST(SoundRecordTest, LoudMusicSitsHighWithoutClipping) {
  // A stand-in for a loud master: pink-ish noise (energy falling 3 dB per octave) with a kick-like
  // bass tone, at about -10 dBFS RMS, over many frames.
  const int32_t rate = 44100;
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
  const double rmsDb = 10 * std::log10(squares / frames);
  ASSERT_GT(rmsDb, -14);
  ASSERT_LT(rmsDb, -6);

  RecordFiller filler;
  int clipped = 0, bytes = 0;
  std::vector<int> lowBands;
  for (int end = kFftSize; end <= frames; end += 1470) {
    Record record;
    const std::span<const float> window = std::span<const float>(music).subspan(size_t(end - kFftSize), kFftSize);
    filler.fill(window, window, {1, rate}, record.buffers());
    for (int b = 0; b < kRecordSamples; ++b, ++bytes) clipped += record.spectrum[0][b] == 255;
    for (int b = 0; b < 64; ++b) lowBands.push_back(record.spectrum[0][b]);
  }
  std::nth_element(lowBands.begin(), lowBands.begin() + lowBands.size() / 2, lowBands.end());
  EXPECT_GT(lowBands[lowBands.size() / 2], 128);  // the lowest 2.5 kHz sits in the upper half
  EXPECT_LT(clipped, bytes / 1000);
}

TEST(SoundRecordTest, ChannelsStayApartAndMonoFillsBoth) {
  const int32_t rate = 44100;
  const std::vector<float> left = sine(1000, 0.5, rate), right = sine(3000, 0.5, rate);
  Record stereo;
  RecordFiller filler;
  filler.fill(left, right, {2, rate}, stereo.buffers());
  EXPECT_EQ(stereo.peakBand(0), bandHolding(1000, rate));
  EXPECT_EQ(stereo.peakBand(1), bandHolding(3000, rate));

  Record mono;
  filler.fill(left, right, {1, rate}, mono.buffers());
  EXPECT_EQ(mono.nCh, 1);
  EXPECT_TRUE(std::equal(mono.waveform[0], mono.waveform[0] + kRecordSamples, mono.waveform[1]));
  EXPECT_TRUE(std::equal(mono.spectrum[0], mono.spectrum[0] + kRecordSamples, mono.spectrum[1]));
  EXPECT_EQ(mono.peakBand(1), bandHolding(1000, rate));
}

TEST(SoundRecordTest, WaveformBytesAreSignedAndSaturate) {
  struct Case { float sample; int expected; };
  for (const Case c : {Case{0.0f, 0}, Case{1.0f, 127}, Case{-1.0f, -127}, Case{1.7f, 127}, Case{-3.0f, -127},
                       Case{0.5f, 64}, Case{-0.5f, -64}, Case{std::nanf(""), 0}}) {
    EXPECT_EQ(int8_t(waveformByte(c.sample)), c.expected) << c.sample;
  }
}

TEST(SoundRecordTest, FillsFromTheFramesARingHoldsAtAGivenEnd) {
  const int32_t rate = 48000;
  SampleRing ring;
  ring.reset({2, rate});
  // Two seconds: 1 kHz for the first, 3 kHz for the second.
  std::vector<float> interleaved;
  for (double hz : {1000.0, 3000.0}) {
    const std::vector<float> tone = sine(hz, 0.5, rate, rate);
    for (float s : tone) interleaved.insert(interleaved.end(), {s, s});
  }
  ring.write(std::span(interleaved).first(interleaved.size() / 2));
  ring.write(std::span(interleaved).last(interleaved.size() / 2));
  RecordFiller filler;
  Record heard, latest;
  filler.fill(ring, rate / 2 + kFftSize, heard.buffers());  // within the first second
  filler.fillLatest(ring, latest.buffers());
  EXPECT_EQ(latest.peakBand(0), bandHolding(3000, rate));
  // The ring holds 65536 frames (1.37 s): the first half second is gone and reads as silence.
  EXPECT_EQ(heard.spectrum[0][bandHolding(1000, rate)], 0);
  Record late;
  filler.fill(ring, rate + rate / 4, late.buffers());
  EXPECT_EQ(late.peakBand(0), bandHolding(3000, rate));
}

}  // namespace
}  // namespace zarno::sound
