#include "sound/sample_ring.h"

#include <algorithm>
#include <cassert>

namespace zarno::sound {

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
  size_t slot = size_t((written_ + int64_t(skip)) % int64_t(capacity));
  for (size_t f = skip; f < frames; ++f) {
    const float l = interleaved[f * channels];
    left_[slot] = l;
    right_[slot] = channels == 2 ? interleaved[f * channels + 1] : l;
    if (++slot == capacity) slot = 0;
  }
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
  return readLocked(written_, left, right);
}

SampleFormat SampleRing::readLocked(int64_t end, std::span<float> left, std::span<float> right) const {
  assert(left.size() == right.size());
  const int64_t capacity = int64_t(left_.size());
  const int64_t oldest = std::max<int64_t>(0, written_ - capacity);
  const int64_t count = int64_t(left.size());
  for (int64_t i = 0; i < count; ++i) {
    const int64_t frame = end - count + i;
    if (frame < oldest || frame >= written_) {
      left[size_t(i)] = right[size_t(i)] = 0.0f;
    } else {
      left[size_t(i)] = left_[size_t(frame % capacity)];
      right[size_t(i)] = right_[size_t(frame % capacity)];
    }
  }
  return format_;
}

}  // namespace zarno::sound
