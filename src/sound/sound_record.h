#pragma once
// Filling the module record's sound buffers the way a player does: the latest 576 samples per
// channel as signed 8-bit waveform bytes and a 576-band spectrum per channel (low frequencies
// first) from a windowed FFT. The standalone host does this before each frame and zarno-render
// for every frame of a video.

#include <cstdint>
#include <memory>
#include <span>

#include "sound/sample_ring.h"

namespace zarno::sound {

inline constexpr int kRecordSamples = 576;
// Two FFT bins per band would blur the bass; one bin per band, without the DC bin, needs 2 × 576
// points. At 44.1 kHz that is 26 ms of sound and bands 38 Hz wide.
inline constexpr int kFftSize = 2 * kRecordSamples;

// Band b holds the frequencies around (b + 1) × sampleRate / kFftSize.
inline constexpr double bandCentreHz(int band, int32_t sampleRate) { return double(band + 1) * sampleRate / kFftSize; }

// The record's buffers as plain arrays, so that any holder of a module record can be filled.
struct RecordBuffers {
  uint8_t (*waveformData)[kRecordSamples];  // [2][576], signed samples stored as bytes
  uint8_t (*spectrumData)[kRecordSamples];  // [2][576]
  int32_t* nCh;
  int32_t* sRate;
};

// A sample (-1..1) as the record's signed 8-bit form.
uint8_t waveformByte(float sample);
// A band's amplitude (1 for a full-scale sine at the band's centre) as a spectrum byte: a
// logarithmic scale from -70 dBFS (and silence) at 0 to -3 dBFS at 255, so that quiet passages
// still move and the bass of loud music sits high without reaching the top.
uint8_t spectrumByte(float amplitude);

class RecordFiller {
 public:
  RecordFiller();
  ~RecordFiller();
  RecordFiller(const RecordFiller&) = delete;
  RecordFiller& operator=(const RecordFiller&) = delete;

  // Fills the record from the kFftSize frames per channel that end with the sound of this frame
  // (the last entries of left and right, which must hold at least kFftSize frames). A format of
  // 0 channels fills silence. Mono sound gives nCh 1 and the same data in both channels.
  void fill(std::span<const float> left, std::span<const float> right, SampleFormat format, const RecordBuffers& record);
  // The same from a ring, with the frames that end just before frame `end`.
  void fill(const SampleRing& ring, int64_t end, const RecordBuffers& record);
  // The same with the latest frames the ring holds.
  void fillLatest(const SampleRing& ring, const RecordBuffers& record);

  // Silence: zero bytes everywhere (the plug-in's own values at load).
  static void fillSilence(const RecordBuffers& record, SampleFormat format = {});

 private:
  void spectrum(std::span<const float> samples, uint8_t* bands);

  struct Fft;
  std::unique_ptr<Fft> fft_;
  float window_[kFftSize];
  float left_[kFftSize], right_[kFftSize];
};

}  // namespace zarno::sound
