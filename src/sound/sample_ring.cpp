/*
 * Keeps the newest frames of a stream in two circular channel arrays, where frame n lives in slot
 * n % capacity. write fills slots and advances written_, and the read methods turn frame numbers
 * back into slots through readLocked, which expects the caller to hold the mutex. Each public
 * method takes that lock once, so a reader never sees half a write.
 */
#include "sound/sample_ring.h"

#include <algorithm>

#include "platform/check.h"

namespace zarno::sound {

// At least one frame, because the slot arithmetic divides by the capacity. right_ takes its size
// from left_, which is declared first and so already built.
SampleRing::SampleRing(int32_t capacityFrames) : left_(size_t(std::max(capacityFrames, 1))), right_(left_.size()) {}

void SampleRing::reset(SampleFormat format) {
  std::lock_guard lock(mutex_);
  format_ = format;
  written_ = 0;
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
}

void SampleRing::write(std::span<const float> interleaved) {
  std::lock_guard lock(mutex_);
  const size_t channels = format_.channels == 1 ? 1 : 2;
  const size_t frames = interleaved.size() / channels;
  const size_t capacity = left_.size();
  // Only the newest `capacity` frames can survive the write.
  const size_t skip = frames > capacity ? frames - capacity : 0;
  // With capacity 4, 6 frames written and 5 arriving, skip is 1 and frame 7 goes to slot 3.
  size_t slot = size_t((written_ + int64_t(skip)) % int64_t(capacity));
  for (size_t f = skip; f < frames; ++f) {
    const float l = interleaved[f * channels];
    left_[slot] = l;
    right_[slot] = channels == 2 ? interleaved[f * channels + 1] : l;
    if (++slot == capacity) slot = 0;
  }
  // Skipped frames count too, so that numbers keep matching the stream.
  written_ += int64_t(frames);
}

SampleFormat SampleRing::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

int64_t SampleRing::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

SampleFormat SampleRing::read(int64_t end, std::span<float> left, std::span<float> right) const {
  std::lock_guard lock(mutex_);
  return readLocked(end, left, right);
}

SampleFormat SampleRing::readLatest(std::span<float> left, std::span<float> right) const {
  std::lock_guard lock(mutex_);
  // written_ is read under the same lock as the copy, so no write can slip between.
  return readLocked(written_, left, right);
}

SampleFormat SampleRing::readLocked(int64_t end, std::span<float> left, std::span<float> right) const {
  ZARNO_CHECK(left.size() == right.size());
  const int64_t capacity = int64_t(left_.size());
  const int64_t oldest = std::max<int64_t>(0, written_ - capacity);
  const int64_t count = int64_t(left.size());
  const int64_t first = end - count;
  // Frames outside [oldest, written_) read as silence; the rest is at most two straight copies.
  const int64_t from = std::clamp(first, oldest, written_), to = std::clamp(end, oldest, written_);
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  // Frames too old to be held leave silence in front: with capacity 4, 6 written, end 4 and 4
  // asked for, frames 2 and 3 land at index 2.
  size_t target = size_t(std::max<int64_t>(0, from - first));
  size_t slot = size_t(from % capacity);
  for (int64_t remaining = std::max<int64_t>(0, to - from); remaining > 0;) {
    const size_t run = size_t(std::min<int64_t>(remaining, capacity - int64_t(slot)));
    std::copy_n(left_.begin() + ptrdiff_t(slot), run, left.begin() + ptrdiff_t(target));
    std::copy_n(right_.begin() + ptrdiff_t(slot), run, right.begin() + ptrdiff_t(target));
    target += run;
    remaining -= int64_t(run);
    slot = 0;
  }
  return format_;
}

}  // namespace zarno::sound
