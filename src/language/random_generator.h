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

// The calling thread's generator.
RandomGenerator& threadRandom();

}  // namespace zarno::language
