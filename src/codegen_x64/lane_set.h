#pragma once
// Which vector instructions the x86-64 code uses for its lanes: SSE2, which every x86-64
// processor has (4 × int32), or AVX2 (8 × int32) where the processor and the operating system
// support it. Chosen once per process, at the first compile; ZARNO_LANES=sse2 in the
// environment forces the baseline.

#include <string_view>
#include <vector>

namespace zarno::codegen_x64 {

enum class LaneSet { Sse2, Avx2 };

// Pixels per iteration of a row's loop when the statement lets pixels run side by side.
constexpr int laneCount(LaneSet set) { return set == LaneSet::Avx2 ? 8 : 4; }
std::string_view laneSetName(LaneSet set);

// Whether this processor and the operating system run AVX2 code (cpuid, and the YMM state
// enabled in XCR0).
bool processorHasAvx2();

// What the process compiles for: AVX2 where processorHasAvx2() unless the environment variable
// ZARNO_LANES is "sse2", SSE2 otherwise; decided at the first call. A test may pick either
// (setLaneSetForTesting); the choice it made stays until it is changed again.
LaneSet activeLaneSet();
void setLaneSetForTesting(LaneSet set);
// Back to the choice made at start.
void resetLaneSetForTesting();
// The lane sets this processor runs: SSE2, and AVX2 where it has it.
std::vector<LaneSet> laneSetsOfThisProcessor();

}  // namespace zarno::codegen_x64
