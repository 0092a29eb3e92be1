#pragma once
// The built-in evaluators, the routines generated code calls for the built-ins it does not
// compute inline.
//
// In the i386 build the IA-32 code calls them with the first two arguments in ECX and EDX,
// further ones on the stack removed by the callee, the result in EAX, and EBX, ESI, EDI and EBP
// preserved: GCC's fastcall convention. In a 64-bit build the same routines follow the
// platform's own convention (System V: arguments in EDI, ESI, EDX, RCX), which the x86-64 code
// calls; the IA-32 reference code there names them by notional addresses (runtime_tables.h).

#include <cstdint>

namespace zarno::codegen {

// Address of built-in row `builtin`'s evaluator as the IA-32 code of this build calls it, from
// which a call displacement is computed.
uint32_t evaluatorAddress(int builtin);
// Row whose evaluator lives at IA-32 address `address`, or -1 (for listings).
int evaluatorAt(uint32_t address);
// The evaluator of built-in row `builtin` itself, as code of this build calls it.
const void* nativeEvaluator(int builtin);

}  // namespace zarno::codegen
