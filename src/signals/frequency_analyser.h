#pragma once
// The one spectrum every bene hears, whatever plays: live capture, a song file, a video's sound
// track and the test sound all turn their samples into the record's 576 bands here, so a bene
// chosen with the test sound sees the same spectrum live.
//
// The rules: the latest kSpectrumFftSize samples of a channel under a Hann window; band b holds
// FFT bin b + 1 (the DC bin is left out), the frequencies around (b + 1) × rate / kSpectrumFftSize;
// its level is a logarithmic scale from -70 dBFS (and silence) at 0 to -3 dBFS at 255, where a
// full-scale sine at a band's centre is 0 dBFS.

#include <cstdint>
#include <memory>
#include <span>

#include "signals/sound_arrays.h"

namespace zarno::signals {

inline constexpr int kSpectrumBands = kHostSamples;
// One bin per band without the DC bin needs 2 × 576 points: at 44.1 kHz 26 ms of sound and bands
// 38 Hz wide, narrow enough to keep the bass apart.
inline constexpr int kSpectrumFftSize = 2 * kSpectrumBands;
inline constexpr float kSpectrumFloorDb = -70.0f;
inline constexpr float kSpectrumTopDb = -3.0f;

// The centre frequency of band b.
inline constexpr double spectrumBandCentreHz(int band, int32_t sampleRate) {
  return double(band + 1) * sampleRate / kSpectrumFftSize;
}

// A band's amplitude (1 for a full-scale sine at its centre) as its level 0 … 255.
uint8_t spectrumLevel(float amplitude);

class FrequencyAnalyser {
 public:
  FrequencyAnalyser();
  ~FrequencyAnalyser();
  FrequencyAnalyser(const FrequencyAnalyser&) = delete;
  FrequencyAnalyser& operator=(const FrequencyAnalyser&) = delete;

  // The levels of the kSpectrumBands bands of the last kSpectrumFftSize samples (-1 … 1) of
  // `samples`, which must hold at least that many.
  void analyse(std::span<const float> samples, uint8_t* bands);

 private:
  struct Fft;
  std::unique_ptr<Fft> fft_;
};

}  // namespace zarno::signals
