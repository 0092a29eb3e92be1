/*
 * Picks SSE2 or AVX2 for the code generator. A test's override wins; otherwise the answer comes
 * from the environment and the processor, worked out once and cached, so later changes to
 * ZARNO_LANES have no effect.
 */
#include "codegen_x64/lane_set.h"

#include <cpuid.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zarno::codegen_x64 {
namespace {

// XGETBV raises an invalid-opcode fault unless the OSXSAVE bit is set, so processorHasAvx2()
// checks that bit before calling this.
uint64_t extendedControlRegister0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

LaneSet startChoice() {
  const char* forced = std::getenv("ZARNO_LANES");
  // The match is exact: "SSE2" or an empty value falls through to detection.
  if (forced != nullptr && std::string_view(forced) == "sse2") return LaneSet::Sse2;
  return processorHasAvx2() ? LaneSet::Avx2 : LaneSet::Sse2;
}

LaneSet chosenAtStart() {
  static const LaneSet choice = startChoice();
  return choice;
}

// -1: the start choice; otherwise a LaneSet a test asked for.
std::atomic<int> testChoice{-1};

}  // namespace

std::string_view laneSetName(LaneSet set) { return set == LaneSet::Avx2 ? "AVX2" : "SSE2"; }

bool processorHasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & kOsxsave) == 0 || (ecx & kAvx) == 0) return false;
  // The operating system saves the XMM and YMM halves on a context switch.
  if ((extendedControlRegister0() & 0x6) != 0x6) return false;
  // A zero return means the processor has no leaf 7, hence no AVX2.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kAvx2 = 1u << 5;
  return (ebx & kAvx2) != 0;
}

LaneSet activeLaneSet() {
  const int test = testChoice.load(std::memory_order_relaxed);
  // Sse2 is 0, so the test must include zero; -1 means no override.
  return test >= 0 ? static_cast<LaneSet>(test) : chosenAtStart();
}

void setLaneSetForTesting(LaneSet set) { testChoice = static_cast<int>(set); }

void resetLaneSetForTesting() { testChoice = -1; }

std::vector<LaneSet> laneSetsOfThisProcessor() {
  std::vector<LaneSet> sets = {LaneSet::Sse2};
  if (processorHasAvx2()) sets.push_back(LaneSet::Avx2);
  return sets;
}

}  // namespace zarno::codegen_x64
