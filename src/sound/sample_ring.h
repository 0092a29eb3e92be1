#pragma once
// The latest second or so of sound, written by a capture or playback thread and read by the frame
// loop, which must never wait for the sound server: both sides hold the lock only for a copy.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zarno::sound {

// The stream's format as the record reports it.
struct SampleFormat {
  int32_t channels = 0;    // 1 or 2; 0 while nothing is known
  int32_t sampleRate = 0;  // frames per second
};

// Stereo frames of float samples (-1..1). Mono streams are kept as two equal channels with the
// format saying 1. Frames are numbered from 0 since the last reset, so that a player can ask for
// the frames that are being heard rather than the last ones written.
class SampleRing {
 public:
  explicit SampleRing(int32_t capacityFrames = 1 << 16);

  // Forgets all frames; the numbering starts again at 0.
  void reset(SampleFormat format);
  // Appends interleaved frames of the current format's channel count (a partial frame at the end
  // is dropped).
  void write(std::span<const float> interleaved);

  SampleFormat format() const;
  // Frames written since the last reset.
  int64_t written() const;

  // Copies the `left.size()` frames that end just before frame `end` into left and right; frames
  // before the first one written, after the last one or already overwritten read as silence.
  // Answers the format they were written in.
  SampleFormat read(int64_t end, std::span<float> left, std::span<float> right) const;
  // The frames that end with the last one written.
  SampleFormat readLatest(std::span<float> left, std::span<float> right) const;

 private:
  SampleFormat readLocked(int64_t end, std::span<float> left, std::span<float> right) const;

  mutable std::mutex mutex_;
  std::vector<float> left_, right_;
  SampleFormat format_;
  int64_t written_ = 0;
};

}  // namespace zarno::sound
