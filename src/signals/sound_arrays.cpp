#include "signals/sound_arrays.h"

#include <cstdlib>

namespace zarno::signals {
namespace {

// Constant-initialised (all zero) before any code of the process runs; generated code embeds its
// address, so it is a plain namespace-scope object rather than a function-local static.
constinit SoundArrays gSoundArrays{};

// The save dialog preview's counter; incremented before each preview refresh. Unsigned, so that
// it wraps modulo 2^32, which keeps both windows on their cycles (512 and 4 divide 2^32).
constinit uint32_t gPreviewCounter = 0;

inline uint8_t offsetBinary(uint8_t signedSample) { return static_cast<uint8_t>(signedSample + 128); }

// 1 for stereo audio, otherwise 0: mono audio copies the left channel into both.
inline int rightChannel(const HostSound& host) { return host.nCh == 2 ? 1 : 0; }

}  // namespace

SoundArrays& soundArrays() { return gSoundArrays; }

void copySoundData(SoundArrays& arrays, const HostSound& host, bool spectrumWanted, bool volumeWanted) {
  arrays.spectrumWanted = spectrumWanted;
  arrays.volumeWanted = volumeWanted;
  const int c = rightChannel(host);
  for (int i = 0; i < 256; ++i) {
    arrays.waveform[i][0] = offsetBinary(host.waveformData[0][2 * i]);
    arrays.waveform[i][1] = offsetBinary(host.waveformData[c][2 * i]);
    arrays.spectrum[i] = host.spectrumData[0][i];
  }
  if (volumeWanted) computeVolume(arrays);
}

void copySoundDataForPreview(SoundArrays& arrays, const HostSound& host, bool spectrumWanted, bool volumeWanted) {
  arrays.spectrumWanted = spectrumWanted;
  arrays.volumeWanted = volumeWanted;
  const uint32_t counter = ++gPreviewCounter;
  const int c = rightChannel(host);
  const uint32_t band = counter % 4;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t o = (32 * counter + 2 * i) % 512;
    arrays.waveform[i][0] = offsetBinary(host.waveformData[0][o]);
    arrays.waveform[i][1] = offsetBinary(host.waveformData[c][o]);
    arrays.spectrum[i] = host.spectrumData[0][band + i];  // at most 258 < 576
  }
  if (volumeWanted) computeVolume(arrays);
}

void computeVolume(SoundArrays& arrays) {
  // d(j) = 2 * |128 - left[j mod 256]|, 0..256.
  auto d = [&arrays](int j) { return 2 * std::abs(128 - static_cast<int>(arrays.waveform[j & 255][0])); };
  int sum = 0;
  for (int j = 0; j < 32; ++j) sum += d(j);
  for (int k = 0; k < 256; ++k) {
    arrays.volume[k] = static_cast<uint8_t>(sum / 32);  // 256 (32 samples of 0) is stored as 0
    sum += d(k + 32) - d(k);
  }
}

void resetPreviewCounter() { gPreviewCounter = 0; }

}  // namespace zarno::signals
