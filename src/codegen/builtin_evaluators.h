#pragma once
// The built-in evaluators as generated code calls them: first two arguments in ECX and EDX,
// further ones on the stack removed by the callee, result in EAX; EBX, ESI, EDI and EBP are
// preserved. That is GCC's fastcall convention on i386.

#include <cstdint>

namespace zarno::codegen {

// Address of built-in row `builtin`'s evaluator, as a call displacement is computed from.
uint32_t evaluatorAddress(int builtin);
// Row whose evaluator lives at `address`, or -1 (for listings).
int evaluatorAt(uint32_t address);

}  // namespace zarno::codegen
