/*
 * Turns the newest float samples into the record's waveform bytes and spectra. The ring overloads
 * copy a window into left_ and right_ and pass it to the span overload, which does the conversion.
 * Those buffers are shared scratch space, so one filler must not serve two threads at once.
 */
#include "sound/sound_record.h"

#include <cstring>

namespace zarno::sound {

uint8_t waveformByte(float sample) {
  // The negated comparison also catches NaN, which fails every comparison. The lower limit is
  // -127, not -128, so both signs have the same range.
  if (!(sample > -1.0f)) return sample <= -1.0f ? uint8_t(int8_t(-127)) : 0;  // NaN is silence
  if (sample >= 1.0f) return 127;
  // Rounded half away from zero by hand: the library's rounding functions are calls on i386.
  const float scaled = sample * 127.0f;
  // The cast cuts toward zero, so 0.5 gives 63.5, then 64, and -0.5 gives -64, stored as byte 192.
  return uint8_t(int8_t(int(scaled + (scaled >= 0.0f ? 0.5f : -0.5f))));
}

RecordFiller::RecordFiller() = default;

RecordFiller::~RecordFiller() = default;

void RecordFiller::fill(std::span<const float> left, std::span<const float> right, SampleFormat format,
                        const RecordBuffers& record) {
  if (format.channels <= 0 || left.size() < size_t(kFftSize) || right.size() < size_t(kFftSize)) {
    fillSilence(record, format);
    return;
  }
  const bool stereo = format.channels >= 2;
  left = left.last(kFftSize);
  right = stereo ? right.last(kFftSize) : left;
  // The waveform is the tail of the FFT window, so both end at the same moment.
  const size_t waveStart = kFftSize - kRecordSamples;
  for (int i = 0; i < kRecordSamples; ++i) {
    record.waveformData[0][i] = waveformByte(left[waveStart + size_t(i)]);
    record.waveformData[1][i] = waveformByte(right[waveStart + size_t(i)]);
  }
  analyser_.analyse(left, record.spectrumData[0]);
  if (stereo)
    analyser_.analyse(right, record.spectrumData[1]);
  else
    std::memcpy(record.spectrumData[1], record.spectrumData[0], kRecordSamples);
  *record.nCh = stereo ? 2 : 1;
  *record.sRate = format.sampleRate;
}

void RecordFiller::fill(const SampleRing& ring, int64_t end, const RecordBuffers& record) {
  // The spans only point at the buffers, so the ring's read fills them before the called overload
  // looks, whatever the argument order.
  fill(left_, right_, ring.read(end, left_, right_), record);
}

void RecordFiller::fillLatest(const SampleRing& ring, const RecordBuffers& record) {
  fill(left_, right_, ring.readLatest(left_, right_), record);
}

void RecordFiller::fillSilence(const RecordBuffers& record, SampleFormat format) {
  std::memset(record.waveformData, 0, 2 * kRecordSamples);
  std::memset(record.spectrumData, 0, 2 * kRecordSamples);
  // Without a known format, nCh and sRate keep their previous values.
  if (format.channels > 0) {
    *record.nCh = format.channels >= 2 ? 2 : 1;
    *record.sRate = format.sampleRate;
  }
}

}  // namespace zarno::sound
