#pragma once
// The pseudo-random generator behind `rand` and mutation: values 0..32767, state per thread,
// seedable so that tests repeat.

#include <cstdint>

namespace zarno::language {

class RandomGenerator {
 public:
  explicit RandomGenerator(uint32_t seed = 1) : state_(seed) {}
  void seed(uint32_t seed) { state_ = seed; }
  // The next value, 0..32767.
  int32_t next();

 private:
  uint32_t state_;
};

// The calling thread's generator. The first thread to draw starts from seed 1 (or the seed
// given to seedAllThreads), every other thread from a seed of its own.
RandomGenerator& threadRandom();
// Reseeds every thread's generator at its next draw: the first thread to draw gets `seed`.
void seedAllThreads(uint32_t seed);

}  // namespace zarno::language
