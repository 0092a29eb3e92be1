#pragma once
// The seed of the random generators for a run.

#include <cstdint>

namespace zarno::visual {

// The time, unless the environment's ZARNO_RANDOM_SEED names a whole number, so that a test (or
// a report of a fault) can replay the same mutations and children.
uint32_t runSeed();

}  // namespace zarno::visual
