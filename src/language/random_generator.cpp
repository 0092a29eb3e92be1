#include "language/random_generator.h"

#include <atomic>

namespace zarno::language {
namespace {

// A new seed starts a new epoch; every thread reseeds at its first draw in the epoch, so that
// bands running at once still draw different numbers.
std::atomic<uint32_t> seedEpoch{0};
std::atomic<uint32_t> baseSeed{1};
std::atomic<uint32_t> threadsSeeded{0};

struct ThreadGenerator {
  RandomGenerator generator;
  uint32_t epoch = ~0u;
};

}  // namespace

int32_t RandomGenerator::next() {
  state_ = state_ * 214013u + 2531011u;
  return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
}

void seedAllThreads(uint32_t seed) {
  baseSeed = seed;
  threadsSeeded = 0;
  seedEpoch.fetch_add(1);
}

RandomGenerator& threadRandom() {
  thread_local ThreadGenerator local;
  const uint32_t epoch = seedEpoch.load();
  if (local.epoch != epoch) {
    local.epoch = epoch;
    // The first thread to draw gets the base seed itself.
    local.generator.seed(baseSeed.load() + threadsSeeded.fetch_add(1) * 2654435761u);
  }
  return local.generator;
}

}  // namespace zarno::language
