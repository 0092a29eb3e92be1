#include "sound/sound_record.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/check.h"

namespace zarno::sound {
namespace {

constexpr float kFloorDb = -70.0f;
constexpr float kTopDb = -3.0f;

// thresholds[L - 1] is the least squared amplitude that gives level L: a logarithm per band costs
// more than both FFTs on a 32-bit build, eight comparisons do not.
struct LevelThresholds {
  float power[255];
  LevelThresholds() {
    for (int level = 1; level <= 255; ++level)
      power[level - 1] = std::pow(10.0f, (kFloorDb + float(level) * (kTopDb - kFloorDb) / 255.0f) / 10.0f);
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

struct RecordFiller::Fft {
  kiss_fftr_cfg config = nullptr;
  kiss_fft_cpx bins[kFftSize / 2 + 1];
  float input[kFftSize];
  ~Fft() { kiss_fftr_free(config); }
};

uint8_t waveformByte(float sample) {
  if (!(sample > -1.0f)) return sample <= -1.0f ? uint8_t(int8_t(-127)) : 0;  // NaN is silence
  if (sample >= 1.0f) return 127;
  // Rounded half away from zero by hand: the library's rounding functions are calls on i386.
  const float scaled = sample * 127.0f;
  return uint8_t(int8_t(int(scaled + (scaled >= 0.0f ? 0.5f : -0.5f))));
}

uint8_t spectrumByte(float amplitude) {
  return amplitude > 0.0f ? levelOfPower(amplitude * amplitude, levelThresholds()) : 0;
}

RecordFiller::RecordFiller() : fft_(std::make_unique<Fft>()) {
  fft_->config = kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr);
  ZARNO_CHECK(fft_->config);
  // Hann: its side lobes fall fast enough that a loud bass does not flood the bands above it.
  for (int i = 0; i < kFftSize; ++i) window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kFftSize);
}

RecordFiller::~RecordFiller() = default;

void RecordFiller::spectrum(std::span<const float> samples, uint8_t* bands) {
  for (int i = 0; i < kFftSize; ++i) fft_->input[i] = samples[size_t(i)] * window_[i];
  kiss_fftr(fft_->config, fft_->input, fft_->bins);
  // A sine of amplitude a at a bin's centre gives |X| = a × sum(window) / 2 = a × kFftSize / 4.
  constexpr float scale = 4.0f / kFftSize;
  const LevelThresholds& thresholds = levelThresholds();
  for (int b = 0; b < kRecordSamples; ++b) {
    const kiss_fft_cpx& bin = fft_->bins[b + 1];
    bands[b] = levelOfPower((bin.r * bin.r + bin.i * bin.i) * (scale * scale), thresholds);
  }
}

void RecordFiller::fill(std::span<const float> left, std::span<const float> right, SampleFormat format,
                        const RecordBuffers& record) {
  if (format.channels <= 0 || left.size() < size_t(kFftSize) || right.size() < size_t(kFftSize)) {
    fillSilence(record, format);
    return;
  }
  const bool stereo = format.channels >= 2;
  left = left.last(kFftSize);
  right = stereo ? right.last(kFftSize) : left;
  const size_t waveStart = kFftSize - kRecordSamples;
  for (int i = 0; i < kRecordSamples; ++i) {
    record.waveformData[0][i] = waveformByte(left[waveStart + size_t(i)]);
    record.waveformData[1][i] = waveformByte(right[waveStart + size_t(i)]);
  }
  spectrum(left, record.spectrumData[0]);
  if (stereo)
    spectrum(right, record.spectrumData[1]);
  else
    std::memcpy(record.spectrumData[1], record.spectrumData[0], kRecordSamples);
  *record.nCh = stereo ? 2 : 1;
  *record.sRate = format.sampleRate;
}

void RecordFiller::fill(const SampleRing& ring, int64_t end, const RecordBuffers& record) {
  fill(left_, right_, ring.read(end, left_, right_), record);
}

void RecordFiller::fillLatest(const SampleRing& ring, const RecordBuffers& record) {
  fill(left_, right_, ring.readLatest(left_, right_), record);
}

void RecordFiller::fillSilence(const RecordBuffers& record, SampleFormat format) {
  std::memset(record.waveformData, 0, 2 * kRecordSamples);
  std::memset(record.spectrumData, 0, 2 * kRecordSamples);
  if (format.channels > 0) {
    *record.nCh = format.channels >= 2 ? 2 : 1;
    *record.sRate = format.sampleRate;
  }
}

}  // namespace zarno::sound
