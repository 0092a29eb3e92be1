#include "sound/sound_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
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
