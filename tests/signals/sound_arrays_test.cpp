/*
 * Checks how host sound buffers become the 256-entry waveform, spectrum and volume arrays. A
 * FakeHost supplies signed samples, a refresh call turns them into offset binary and copies the
 * spectrum, and the volume is then derived from the left waveform when wanted. Most tests refresh
 * a local SoundArrays prefilled with a marker pattern, so an element that was not written stands
 * out. The preview refresh also depends on a process-wide call counter, so tests that expect
 * particular offsets must reset it before their first call.
 */
#include "signals/sound_arrays.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace zarno::signals {
namespace {

// A host module record's sound buffers, filled per test.
struct FakeHost {
  // The first index is the channel, 0 for left and 1 for right. Samples are signed values kept in
  // unsigned bytes, so the zero initialisation means silence.
  uint8_t waveform[2][kHostSamples] = {};
  uint8_t spectrum[2][kHostSamples] = {};
  int32_t nCh = 2;

  HostSound sound() const { return HostSound{waveform, spectrum, nCh}; }
  // The cast keeps the two's complement bit pattern: -128 is stored as 0x80. Adding 128 modulo 256
  // then gives offset binary, so 0x80 becomes 0 and 0 becomes 128.
  void setSample(int channel, int i, int8_t value) { waveform[channel][i] = static_cast<uint8_t>(value); }
};

// A fresh copy of the arrays, filled with a pattern that every refresh must overwrite.
SoundArrays dirtyArrays() {
  SoundArrays arrays;
  std::memset(&arrays, 0xA5, sizeof arrays);
  // The flags need real values after the memset, because 0xA5 is not a valid bool representation
  // and reading it would be undefined.
  arrays.spectrumWanted = false;
  arrays.volumeWanted = false;
  return arrays;
}

TEST(SoundArraysTest, ProcessWideArraysAreZeroAtLoadAndHaveAFixedAddress) {
  // No other test of this binary writes the process-wide arrays (they refresh their own copies).
  SoundArrays& arrays = soundArrays();
  EXPECT_EQ(&arrays, &soundArrays());
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(arrays.waveform[i][0], 0);
    EXPECT_EQ(arrays.waveform[i][1], 0);
    EXPECT_EQ(arrays.spectrum[i], 0);
    EXPECT_EQ(arrays.volume[i], 0);
  }
  EXPECT_FALSE(arrays.spectrumWanted);
  EXPECT_FALSE(arrays.volumeWanted);
}

TEST(SoundArraysTest, SilenceGivesWaveform128AndVolume0) {
  FakeHost host;
  SoundArrays arrays = dirtyArrays();
  // Both wanted arguments are passed as true so that the volume is computed too; its zeros then
  // replace the 0xA5 pattern and cannot be leftovers.
  copySoundData(arrays, host.sound(), true, true);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(arrays.waveform[i][0], 128) << i;
    EXPECT_EQ(arrays.waveform[i][1], 128) << i;
    EXPECT_EQ(arrays.spectrum[i], 0) << i;
    EXPECT_EQ(arrays.volume[i], 0) << i;
  }
  EXPECT_TRUE(arrays.spectrumWanted);
  EXPECT_TRUE(arrays.volumeWanted);
}

TEST(SoundArraysTest, TakesEveryEvenHostSampleInOffsetBinary) {
  FakeHost host;
  for (int i = 0; i < kHostSamples; ++i) {
    // The products exceed the int8_t range and wrap, giving a sawtooth in which neighbouring
    // samples differ, so picking an odd sample instead of an even one fails.
    host.setSample(0, i, static_cast<int8_t>(i * 7));
    host.setSample(1, i, static_cast<int8_t>(255 - i * 3));
    host.spectrum[0][i] = static_cast<uint8_t>(i * 5 + 1);
    // Only the first channel's spectrum is used, even with stereo input.
    host.spectrum[1][i] = 0xEE;  // never used
  }
  SoundArrays arrays = dirtyArrays();
  copySoundData(arrays, host.sound(), false, false);
  for (int i = 0; i < 256; ++i) {
    // Output i comes from host sample 2 * i, so the 256 outputs span host samples 0 to 510. The
    // spectrum check below uses i directly, since bands are not thinned out.
    EXPECT_EQ(arrays.waveform[i][0], static_cast<uint8_t>(host.waveform[0][2 * i] + 128)) << i;
    EXPECT_EQ(arrays.waveform[i][1], static_cast<uint8_t>(host.waveform[1][2 * i] + 128)) << i;
    EXPECT_EQ(arrays.spectrum[i], static_cast<uint8_t>(i * 5 + 1)) << i;
  }
  // Extremes: -128 is 0, 127 is 255, 0 is 128.
  host.setSample(0, 0, -128);
  // Host samples 2 and 4 are the sources of outputs 1 and 2, which is why the extremes are placed
  // on even positions.
  host.setSample(0, 2, 127);
  host.setSample(0, 4, 0);
  copySoundData(arrays, host.sound(), false, false);
  EXPECT_EQ(arrays.waveform[0][0], 0);
  EXPECT_EQ(arrays.waveform[1][0], 255);
  EXPECT_EQ(arrays.waveform[2][0], 128);
}

TEST(SoundArraysTest, MonoAudioGivesIdenticalChannels) {
  FakeHost host;
  host.nCh = 1;
  for (int i = 0; i < kHostSamples; ++i) {
    host.setSample(0, i, static_cast<int8_t>(i * 11));
    // The second buffer holds different data, so reading it despite nCh being 1 would make the two
    // output columns disagree.
    host.setSample(1, i, static_cast<int8_t>(-i));  // ignored for mono
  }
  SoundArrays arrays = dirtyArrays();
  copySoundData(arrays, host.sound(), false, false);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(arrays.waveform[i][1], arrays.waveform[i][0]) << i;
    EXPECT_EQ(arrays.waveform[i][0], static_cast<uint8_t>(host.waveform[0][2 * i] + 128)) << i;
  }
  // The preview refresh follows the same rule.
  copySoundDataForPreview(arrays, host.sound(), true, true);
  // The counter is not reset here because equality of the two columns must hold at whatever offset
  // the preview has reached.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(arrays.waveform[i][1], arrays.waveform[i][0]) << i;
}

TEST(SoundArraysTest, SquareWaveKeepsOnlyOneLevel) {
  FakeHost host;
  for (int i = 0; i < kHostSamples; ++i) {
    // Even samples all carry the same level, so taking every second one turns the wave into a
    // constant: -128 becomes 0 on the left and 127 becomes 255 on the right.
    host.setSample(0, i, i % 2 == 0 ? -128 : 127);
    host.setSample(1, i, i % 2 == 0 ? 127 : -128);
  }
  SoundArrays arrays = dirtyArrays();
  copySoundData(arrays, host.sound(), true, true);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(arrays.waveform[i][0], 0) << i;
    EXPECT_EQ(arrays.waveform[i][1], 255) << i;
    // 32 consecutive samples of 0: the mean doubled deviation is 256, stored as 0.
    EXPECT_EQ(arrays.volume[i], 0) << i;
  }
}

TEST(SoundArraysTest, VolumeIsTheDoubledMeanDeviationOverAWrappingWindow) {
  SoundArrays arrays = dirtyArrays();
  for (int i = 0; i < 256; ++i) {
    arrays.waveform[i][0] = 128;
    arrays.waveform[i][1] = 7;  // the right channel plays no part
  }
  // One loud sample at 10, deviation 2*|128-28| = 200. The windows k..k+31 (mod 256) that hold it
  // start at k = 0..10, or at k = 235..255 when they wrap past 255.
  arrays.waveform[10][0] = 28;
  // Works on the waveform already in the arrays, with no host involved, so the tests can set exact
  // left-channel values first.
  computeVolume(arrays);
  for (int k = 0; k < 256; ++k) {
    // 11 starts from 0 to 10 and 21 from 235 to 255 make 32, one for each position the loud sample
    // can take in a window. The mean 200 / 32 = 6.25 is truncated to 6.
    const bool contains = k <= 10 || k >= 235;
    EXPECT_EQ(arrays.volume[k], contains ? 200 / 32 : 0) << k;
  }
}

TEST(SoundArraysTest, VolumeMatchesTheDefinitionOnArbitraryData) {
  SoundArrays arrays = dirtyArrays();
  // The fixed seed makes the data the same on every run, so a failure can be repeated. The
  // unsigned multiplication wraps by definition.
  uint32_t state = 12345;
  for (int i = 0; i < 256; ++i) {
    state = state * 1103515245u + 12345u;
    arrays.waveform[i][0] = static_cast<uint8_t>(state >> 16);
  }
  computeVolume(arrays);
  for (int k = 0; k < 256; ++k) {
    int sum = 0;
    // Adds up each window afresh, wrapping the index at 256. The largest possible sum is 32 * 256
    // = 8192, whose mean of 256 becomes 0 when narrowed to a byte.
    for (int j = k; j < k + 32; ++j) sum += 2 * std::abs(128 - arrays.waveform[j % 256][0]);
    EXPECT_EQ(arrays.volume[k], static_cast<uint8_t>(sum / 32)) << k;
  }
}

TEST(SoundArraysTest, VolumeOf256WrapsTo0) {
  SoundArrays arrays = dirtyArrays();
  for (int i = 0; i < 256; ++i) arrays.waveform[i][0] = 255;  // deviation 2*127 = 254
  // The zeros occupy 100 to 131, so only the window starting at 100 consists of them alone. One
  // sample of 255 in the window is enough to bring the truncated mean down to 255, which still
  // fits.
  for (int i = 0; i < 32; ++i) arrays.waveform[100 + i][0] = 0;  // deviation 256
  computeVolume(arrays);
  EXPECT_EQ(arrays.volume[0], 254);
  EXPECT_EQ(arrays.volume[68], 254);                    // 68..99, all 255
  // The sum is 7874 + 256 = 8130, and 8130 / 32 is 254.06, truncated to 254.
  EXPECT_EQ(arrays.volume[69], (31 * 254 + 256) / 32);  // 254
  EXPECT_EQ(arrays.volume[99], (254 + 31 * 256) / 32);  // 255
  EXPECT_EQ(arrays.volume[100], 0);  // exactly the 32 zero samples: 256 stored as 0
  EXPECT_EQ(arrays.volume[101], 255);
  EXPECT_EQ(arrays.volume[132], 254);
}

TEST(SoundArraysTest, VolumeIsRefreshedOnlyWhenWanted) {
  FakeHost host;
  // A constant 100 becomes 228 in offset binary, so each doubled deviation is 2 * 100 = 200, and
  // so is every window's mean.
  for (int i = 0; i < kHostSamples; ++i) host.setSample(0, i, 100);
  SoundArrays arrays = dirtyArrays();
  copySoundData(arrays, host.sound(), false, false);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(arrays.volume[k], 0xA5) << k;  // keeps its last values
  copySoundData(arrays, host.sound(), false, true);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(arrays.volume[k], 200) << k;
  EXPECT_FALSE(arrays.spectrumWanted);
  EXPECT_TRUE(arrays.volumeWanted);
  // Now silent, but volume not wanted: the envelope keeps 200.
  FakeHost silent;
  // The waveform itself is refreshed to silence here; only the volume keeps older values, so the
  // two can describe different moments while volume is not wanted.
  copySoundData(arrays, silent.sound(), true, false);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(arrays.volume[k], 200) << k;
  EXPECT_TRUE(arrays.spectrumWanted);
  EXPECT_FALSE(arrays.volumeWanted);
}

TEST(SoundArraysTest, SpectrumIsCopiedEvenWhenNotWanted) {
  FakeHost host;
  for (int i = 0; i < kHostSamples; ++i) host.spectrum[0][i] = static_cast<uint8_t>(255 - i);
  SoundArrays arrays = dirtyArrays();
  // The spectrum flag is merely recorded, whereas the volume flag decides whether the volume is
  // computed.
  copySoundData(arrays, host.sound(), false, false);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(arrays.spectrum[i], static_cast<uint8_t>(255 - i)) << i;
}

// A host whose every sample and band is distinct enough to tell windows apart.
FakeHost rampHost() {
  FakeHost host;
  for (int i = 0; i < kHostSamples; ++i) {
    // This channel repeats after 256 samples, so windows 256 apart look alike in it.
    host.waveform[0][i] = static_cast<uint8_t>(i);
    // Halving the index stretches the period to 512, so the right channel still tells apart
    // windows that are 256 host samples, or 8 preview calls, from each other.
    host.waveform[1][i] = static_cast<uint8_t>(i / 2 + 3);
    // Neighbouring bands differ by 3, or by 4 where i / 256 steps up, so a shift by a single band
    // is visible.
    host.spectrum[0][i] = static_cast<uint8_t>(i * 3 + i / 256);
  }
  return host;
}

TEST(SoundArraysTest, PreviewShiftsTheWaveformBy16AndTheSpectrumByOneBand) {
  resetPreviewCounter();
  const FakeHost host = rampHost();
  SoundArrays arrays = dirtyArrays();
  // `counter` mirrors the internal call counter, which the first call after a reset brings to 1.
  // The loop must therefore make exactly one preview call per pass.
  for (uint32_t counter = 1; counter <= 40; ++counter) {
    copySoundDataForPreview(arrays, host.sound(), counter % 2 == 0, false);
    EXPECT_EQ(arrays.spectrumWanted, counter % 2 == 0);
    for (uint32_t i = 0; i < 256; ++i) {
      // A shift of 16 output samples equals 32 host samples, as outputs are two host samples
      // apart. At counter 3, output 250 reads (96 + 500) % 512 = 84.
      const uint32_t o = (32 * counter + 2 * i) % 512;
      ASSERT_EQ(arrays.waveform[i][0], static_cast<uint8_t>(host.waveform[0][o] + 128)) << counter << " " << i;
      ASSERT_EQ(arrays.waveform[i][1], static_cast<uint8_t>(host.waveform[1][o] + 128)) << counter << " " << i;
      // The band offset cycles through 1, 2, 3, 0 and does not wrap within a frame, so output 255
      // reads up to band 258.
      ASSERT_EQ(arrays.spectrum[i], host.spectrum[0][counter % 4 + i]) << counter << " " << i;
    }
  }
  resetPreviewCounter();
}

TEST(SoundArraysTest, PreviewCyclesEvery16CallsAndSpectrumEvery4) {
  resetPreviewCounter();
  const FakeHost host = rampHost();
  // 33 frames give 17 pairs that lie 16 calls apart, so the repeat is checked from more than one
  // starting phase.
  std::array<SoundArrays, 33> frames{};
  for (auto& frame : frames) copySoundDataForPreview(frame, host.sound(), true, true);
  for (int call = 0; call + 16 < 33; ++call) {
    EXPECT_EQ(std::memcmp(frames[call].waveform, frames[call + 16].waveform, sizeof frames[call].waveform), 0) << call;
    // The volume is derived from the shifted waveform, so it has to repeat with the same period of
    // 16.
    EXPECT_EQ(std::memcmp(frames[call].volume, frames[call + 16].volume, sizeof frames[call].volume), 0) << call;
  }
  for (int call = 0; call + 4 < 33; ++call) {
    EXPECT_EQ(std::memcmp(frames[call].spectrum, frames[call + 4].spectrum, 256), 0) << call;
    // Steps 1 to 3 must all differ, which shows that 4 is the shortest period and not a multiple
    // of a shorter one.
    for (int step = 1; step < 4; ++step)
      EXPECT_NE(std::memcmp(frames[call].spectrum, frames[call + step].spectrum, 256), 0) << call << " " << step;
  }
  for (int call = 0; call + 16 < 33; ++call)
    for (int step = 1; step < 16; ++step)
      EXPECT_NE(std::memcmp(frames[call].waveform, frames[call + step].waveform, sizeof frames[call].waveform), 0)
          << call << " " << step;
  // The first call (counter 1) starts at host sample 32, band 1.
  EXPECT_EQ(frames[0].waveform[0][0], static_cast<uint8_t>(32 + 128));
  // The counter is raised before it is used, so the first frame is already shifted and band 0 does
  // not appear at output 0 until the fourth call.
  EXPECT_EQ(frames[0].spectrum[0], host.spectrum[0][1]);
  // The window wraps: output sample 255 of counter 1 is host sample (32 + 510) mod 512 = 30.
  EXPECT_EQ(frames[0].waveform[255][0], static_cast<uint8_t>(30 + 128));
  resetPreviewCounter();
}

TEST(SoundArraysTest, PreviewCounterIsProcessWideAndResettable) {
  resetPreviewCounter();
  const FakeHost host = rampHost();
  SoundArrays first = dirtyArrays();
  SoundArrays second = dirtyArrays();
  copySoundDataForPreview(first, host.sound(), true, true);   // counter 1
  copySoundDataForPreview(second, host.sound(), true, true);  // counter 2, though other arrays
  EXPECT_EQ(first.waveform[0][0], static_cast<uint8_t>(32 + 128));
  // The second call moves to host sample 64 although it fills a different object, so the position
  // does not belong to the arrays passed in.
  EXPECT_EQ(second.waveform[0][0], static_cast<uint8_t>(64 + 128));
  resetPreviewCounter();
  copySoundDataForPreview(second, host.sound(), true, true);  // counter 1 again
  // After the reset, `second` is overwritten with the counter 1 window, so it must match `first`
  // byte for byte.
  EXPECT_EQ(std::memcmp(first.waveform, second.waveform, sizeof first.waveform), 0);
  EXPECT_EQ(std::memcmp(first.spectrum, second.spectrum, sizeof first.spectrum), 0);
  resetPreviewCounter();
}

}  // namespace
}  // namespace zarno::signals
