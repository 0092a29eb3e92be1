#pragma once
// Where the run-time tables named by template items live, as the IA-32 code embeds them.
//
// In the i386 build that code runs, so it embeds the tables' own addresses and the tables stay
// put for the life of the process. A 64-bit build only keeps the IA-32 code as reference bytes
// (for --code, listings and Disassemble): nothing executes it, and the addresses it embeds are
// those of a fixed notional 32-bit memory map, the same in every run. The x86-64 code reads the
// real tables.

#include <cstdint>

#include "codegen/code_template.h"

namespace zarno::codegen {

// The notional map of a 64-bit build's IA-32 reference code: the code is placed at
// kReferenceCodeBase, the run-time tables at kReferenceTableBase one kReferenceTableSpacing
// apart in RuntimeTable order (the right waveform channel one byte after the waveform array),
// and the built-in evaluators at kReferenceEvaluatorBase, kReferenceEvaluatorSpacing apart in
// built-in order.
inline constexpr uint32_t kReferenceCodeBase = 0x10000000;
inline constexpr uint32_t kReferenceTableBase = 0x0E000000;
inline constexpr uint32_t kReferenceTableSpacing = 0x400;
inline constexpr uint32_t kReferenceEvaluatorBase = 0x0F000000;
inline constexpr uint32_t kReferenceEvaluatorSpacing = 0x10;

// Whether the IA-32 code of this build runs (the i386 build) or is reference bytes only.
#if defined(__x86_64__)
inline constexpr bool kIa32CodeRuns = false;
#else
inline constexpr bool kIa32CodeRuns = true;
#endif

// The absolute address of `table` in the IA-32 code of this build (the lookup tables are built
// on first use).
uint32_t runtimeTableAddress(RuntimeTable table);

}  // namespace zarno::codegen
