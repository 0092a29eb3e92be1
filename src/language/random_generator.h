#pragma once
// The pseudo-random generators behind `rand` and mutation: values 0..32767, state per thread,
// seedable so that runs repeat.

#include <cstdint>

namespace zarno::language {

class RandomGenerator {
 public:
  explicit RandomGenerator(uint32_t seed = 1) : state_(seed) {}
  void seed(uint32_t seed) { state_ = seed; }
  // The next value, 0..32767: state = state · 214013 + 2531011, then bits 16 to 30 of it.
  int32_t next();
  // The state itself, which generated code that draws inline advances the same way.
  uint32_t* stateAddress() { return &state_; }

 private:
  uint32_t state_;
};

// The calling thread's generator for everything but pixels (mutation, shuffles). The first
// thread to draw starts from the seed (1 until seedAllThreads gives another), every other
// thread from a seed of its own.
RandomGenerator& threadRandom();
// Reseeds every thread's generator at its next draw, and the pixel generators from the next
// row on: the first thread to draw gets `seed`.
void seedAllThreads(uint32_t seed);
// The seed last given to seedAllThreads, 1 before.
uint32_t randomSeed();

// The generator `rand` draws from while the calling thread evaluates pixels. The row loop sets
// it at the start of every row, so what a pixel draws depends on the seed, the pass and its row
// alone, not on which thread runs its band or where the bands begin.
RandomGenerator& pixelRandom();
// What the rows of one pass start from: the seed, the statement's pass number (one per frame it
// is run for), the colour channel and the image height (which tells a palette pass from an
// image pass); and the state of the row at `y` of such a pass.
uint32_t passRandomKey(uint32_t seed, uint32_t pass, int32_t channel, int32_t height);
uint32_t rowRandomState(uint32_t passKey, int32_t y);

}  // namespace zarno::language
