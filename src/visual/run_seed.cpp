/*
 * Takes the run's seed from the environment or else the clock.
 */
#include "visual/run_seed.h"

#include <cstdlib>
#include <ctime>

namespace zarno::visual {

uint32_t runSeed() {
  const char* fixed = std::getenv("ZARNO_RANDOM_SEED");
  char* end = nullptr;
  const unsigned long seed = fixed != nullptr ? std::strtoul(fixed, &end, 10) : 0;
  // Parsing must reach the terminator: "12a" falls back to the time, as an empty value does.
  if (fixed != nullptr && *fixed != '\0' && *end == '\0') return static_cast<uint32_t>(seed);
  return static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace zarno::visual
