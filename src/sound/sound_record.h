#pragma once
// Filling the module record's sound buffers the way a player does: the latest 576 samples per
// channel as signed 8-bit waveform bytes and a 576-band spectrum per channel (low frequencies
// first) from a windowed FFT. The standalone host does this before each frame and zarno-render
// for every frame of a video.

#include <cstdint>
#include <memory>
#include <span>

#include "signals/frequency_analyser.h"
#include "sound/sample_ring.h"

namespace zarno::sound {

inline constexpr int kRecordSamples = signals::kHostSamples;
// The samples the spectrum looks at (signals/frequency_analyser.h has its rules).
inline constexpr int kFftSize = signals::kSpectrumFftSize;

// The record's buffers as plain arrays, so that any holder of a module record can be filled.
struct RecordBuffers {
  uint8_t (*waveformData)[kRecordSamples];  // [2][576], signed samples stored as bytes
  uint8_t (*spectrumData)[kRecordSamples];  // [2][576]
  int32_t* nCh;
  int32_t* sRate;
};

// A sample (-1..1) as the record's signed 8-bit form.
uint8_t waveformByte(float sample);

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
  signals::FrequencyAnalyser analyser_;
  float left_[kFftSize], right_[kFftSize];
};

}  // namespace zarno::sound
