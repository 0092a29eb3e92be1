#pragma once
// Machine code written by hand for tests, run as a statement's row function: IA-32 code called
// as the IA-32 row function in the i386 build (stdcall, the frame as its stack argument), x86-64
// code called as the x86-64 one in a 64-bit build (the frame in RDI). Either must move the
// frame's output pointer on by the stride, as generated row functions do.

#include <cstdint>
#include <vector>

#include "codegen/eval_frame.h"
#include "codegen/statement_program.h"

#if defined(__x86_64__)
#define ZARNO_TEST_ROW(name) void name(::zarno::codegen::EvalFrame* frame, uint32_t* /*randomState*/)
#else
#define ZARNO_TEST_ROW(name) void __attribute__((stdcall)) name(::zarno::codegen::EvalFrame* frame)
#endif

namespace zarno::testing {

#if defined(__x86_64__)
using HandMadeRow = void (*)(codegen::EvalFrame* frame, uint32_t* randomState);
#else
using HandMadeRow = void(__attribute__((stdcall)) *)(codegen::EvalFrame* frame);
#endif

// The program's code that runs becomes `bytes` (the IA-32 reference bytes of a 64-bit build
// stay as they were).
void runMachineCode(codegen::StatementProgram& program, const std::vector<uint8_t>& bytes);
// The program's code that runs becomes a jump to `row`.
void runRowFunction(codegen::StatementProgram& program, HandMadeRow row);

// Where the code that runs begins, and its size.
uintptr_t runningCodeBase(const codegen::StatementProgram& program);
size_t runningCodeSize(const codegen::StatementProgram& program);
// The instruction address a fault record holds.
uintptr_t faultAddress(const codegen::FaultContext& registers);

// A read of address 0 in the build's machine code: MOV EAX, [0].
std::vector<uint8_t> readOfAddressZero();

}  // namespace zarno::testing
