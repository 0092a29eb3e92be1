#include "language/random_generator.h"

#include <atomic>

namespace zarno::language {

int32_t RandomGenerator::next() {
  state_ = state_ * 214013u + 2531011u;
  return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
}

RandomGenerator& threadRandom() {
  // Each thread starts from its own seed, so that bands running at once do not draw the same
  // numbers; the first thread gets seed 1.
  static std::atomic<uint32_t> threadsSeeded{0};
  thread_local RandomGenerator generator(threadsSeeded.fetch_add(1) * 2654435761u + 1u);
  return generator;
}

}  // namespace zarno::language
