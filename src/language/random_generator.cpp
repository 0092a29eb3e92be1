#include "language/random_generator.h"

#include <atomic>

namespace zarno::language {
namespace {

// A new seed starts a new epoch; every thread reseeds at its first draw in the epoch, so that
// threads drawing at once still draw different numbers.
std::atomic<uint32_t> seedEpoch{0};
std::atomic<uint32_t> baseSeed{1};
std::atomic<uint32_t> threadsSeeded{0};

struct ThreadGenerator {
  RandomGenerator generator;
  uint32_t epoch = ~0u;
};

// A bijective avalanche of 32 bits (the finaliser of MurmurHash3): neighbouring rows and passes
// start from unrelated states.
uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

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

uint32_t randomSeed() { return baseSeed.load(std::memory_order_relaxed); }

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

RandomGenerator& pixelRandom() {
  thread_local RandomGenerator generator;
  return generator;
}

uint32_t passRandomKey(uint32_t seed, uint32_t pass, int32_t channel, int32_t height) {
  uint32_t key = mix(seed);
  for (const uint32_t word : {pass, static_cast<uint32_t>(channel), static_cast<uint32_t>(height)}) {
    key = mix(key ^ word);
  }
  return key;
}

uint32_t rowRandomState(uint32_t passKey, int32_t y) { return mix(passKey ^ mix(static_cast<uint32_t>(y))); }

}  // namespace zarno::language
