#pragma once
// A song decoded whole for zarno-render, so that frame k of a video hears the sound at k / fps
// exactly, however long rendering a frame takes: the record is filled from the song's samples
// through the same analysis as the standalone host.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signals/sound_arrays.h"
#include "sound/audio_file.h"
#include "sound/sample_ring.h"
#include "sound/sound_record.h"

namespace zarno::zarno_render {

class SongSound {
 public:
  static constexpr int32_t kMaxSeconds = 60 * 60;

  // Nothing, with a one-line reason in `error`, when the file cannot be opened, holds no sound
  // FFmpeg decodes, decodes to no samples or breaks off before its end (a read error: the song
  // would end early without a word). Damage the decoder could skip is kept in damage().
  static std::unique_ptr<SongSound> decode(const std::string& path, std::string* error);

  sound::SampleFormat format() const { return ring_.format(); }
  // Frames of the whole song, and its length in seconds from them (not from the file's header,
  // which may be missing or wrong).
  int64_t frames() const { return ring_.written(); }
  double seconds() const { return double(frames()) / format().sampleRate; }
  // What decoding skipped (sound::damageText says it).
  const sound::DecodeDamage& damage() const { return damage_; }

  // Fills the process's sound arrays with what is heard at `seconds` into the song (the record's
  // samples end there; before the song and after it is silence).
  void fillSoundArrays(double seconds);
  // The song's frames from `first` to `end` (silence outside the song), interleaved in its
  // channel count, into `out`.
  void copyFrames(int64_t first, int64_t end, std::vector<float>& out) const;

 private:
  explicit SongSound(int32_t capacityFrames) : ring_(capacityFrames) {}

  sound::SampleRing ring_;
  sound::DecodeDamage damage_;
  sound::RecordFiller filler_;
  uint8_t waveform_[2][sound::kRecordSamples] = {};
  uint8_t spectrum_[2][sound::kRecordSamples] = {};
  int32_t nCh_ = 0;
  int32_t sRate_ = 0;
};

}  // namespace zarno::zarno_render
