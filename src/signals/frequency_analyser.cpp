#include "signals/frequency_analyser.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/check.h"

namespace zarno::signals {
namespace {

// thresholds[L - 1] is the least squared amplitude that gives level L: a logarithm per band costs
// more than the FFT on a 32-bit build, eight comparisons do not.
struct LevelThresholds {
  float power[255];
  LevelThresholds() {
    for (int level = 1; level <= 255; ++level) {
      power[level - 1] =
          std::pow(10.0f, (kSpectrumFloorDb + float(level) * (kSpectrumTopDb - kSpectrumFloorDb) / 255.0f) / 10.0f);
    }
  }
};

const LevelThresholds& levelThresholds() {
  static const LevelThresholds thresholds;
  return thresholds;
}

uint8_t levelOfPower(float power, const LevelThresholds& thresholds) {
  if (!(power > 0.0f)) return 0;  // silence, and a NaN from a broken stream
  return uint8_t(std::upper_bound(thresholds.power, thresholds.power + 255, power) - thresholds.power);
}

}  // namespace

struct FrequencyAnalyser::Fft {
  kiss_fftr_cfg config = nullptr;
  float window[kSpectrumFftSize];
  float input[kSpectrumFftSize];
  kiss_fft_cpx bins[kSpectrumFftSize / 2 + 1];
  ~Fft() { kiss_fftr_free(config); }
};

uint8_t spectrumLevel(float amplitude) {
  return amplitude > 0.0f ? levelOfPower(amplitude * amplitude, levelThresholds()) : 0;
}

FrequencyAnalyser::FrequencyAnalyser() : fft_(std::make_unique<Fft>()) {
  fft_->config = kiss_fftr_alloc(kSpectrumFftSize, 0, nullptr, nullptr);
  ZARNO_CHECK(fft_->config);
  // Hann: its side lobes fall fast enough that a loud bass does not flood the bands above it.
  for (int i = 0; i < kSpectrumFftSize; ++i) {
    fft_->window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * float(i) / kSpectrumFftSize);
  }
}

FrequencyAnalyser::~FrequencyAnalyser() = default;

void FrequencyAnalyser::analyse(std::span<const float> samples, uint8_t* bands) {
  ZARNO_CHECK(samples.size() >= size_t(kSpectrumFftSize));
  samples = samples.last(kSpectrumFftSize);
  for (int i = 0; i < kSpectrumFftSize; ++i) fft_->input[i] = samples[size_t(i)] * fft_->window[i];
  kiss_fftr(fft_->config, fft_->input, fft_->bins);
  // A sine of amplitude a at a bin's centre gives |X| = a × sum(window) / 2 = a × kSpectrumFftSize / 4.
  constexpr float scale = 4.0f / kSpectrumFftSize;
  const LevelThresholds& thresholds = levelThresholds();
  for (int b = 0; b < kSpectrumBands; ++b) {
    const kiss_fft_cpx& bin = fft_->bins[b + 1];
    bands[b] = levelOfPower((bin.r * bin.r + bin.i * bin.i) * (scale * scale), thresholds);
  }
}

}  // namespace zarno::signals
