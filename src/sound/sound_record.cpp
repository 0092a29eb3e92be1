#include "sound/sound_record.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zarno::sound {
namespace {

constexpr float kFloorDb = -70.0f;
constexpr float kTopDb = -3.0f;

}  // namespace

struct RecordFiller::Fft {
  kiss_fftr_cfg config = nullptr;
  kiss_fft_cpx bins[kFftSize / 2 + 1];
  float input[kFftSize];
  ~Fft() { kiss_fftr_free(config); }
};

uint8_t waveformByte(float sample) {
  const float scaled = std::nearbyint(std::clamp(sample, -1.0f, 1.0f) * 127.0f);
  return uint8_t(int8_t(scaled));
}

uint8_t spectrumByte(float amplitude) {
  if (!(amplitude > 0.0f)) return 0;  // silence, and a NaN from a broken stream
  const float db = 20.0f * std::log10(amplitude);
  const float level = (db - kFloorDb) * (255.0f / (kTopDb - kFloorDb));
  return uint8_t(std::clamp(level, 0.0f, 255.0f));
}

RecordFiller::RecordFiller() : fft_(std::make_unique<Fft>()) {
  fft_->config = kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr);
  assert(fft_->config);
  // Hann: its side lobes fall fast enough that a loud bass does not flood the bands above it.
  for (int i = 0; i < kFftSize; ++i) window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kFftSize);
}

RecordFiller::~RecordFiller() = default;

void RecordFiller::spectrum(std::span<const float> samples, uint8_t* bands) {
  for (int i = 0; i < kFftSize; ++i) fft_->input[i] = samples[size_t(i)] * window_[i];
  kiss_fftr(fft_->config, fft_->input, fft_->bins);
  // A sine of amplitude a at a bin's centre gives |X| = a × sum(window) / 2 = a × kFftSize / 4.
  constexpr float scale = 4.0f / kFftSize;
  for (int b = 0; b < kRecordSamples; ++b) {
    const kiss_fft_cpx& bin = fft_->bins[b + 1];
    bands[b] = spectrumByte(std::sqrt(bin.r * bin.r + bin.i * bin.i) * scale);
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
