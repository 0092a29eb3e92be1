/*
 * Swaps the code a statement program runs for bytes supplied by a test, and reports where that
 * code lies and which instruction faulted. A row function goes the same way, through a small jump
 * stub built here. The build's architecture decides which member of the program is replaced and
 * later queried.
 */
#include "support/hand_made_code.h"

#include <algorithm>
#include <memory>

#include "platform/executable_memory.h"

namespace zarno::testing {
namespace {

platform::ExecutableMemory executable(const std::vector<uint8_t>& bytes) {
  platform::ExecutableMemory memory(bytes.size());
  std::copy(bytes.begin(), bytes.end(), memory.base());
  memory.makeExecutable();
  return memory;
}

}  // namespace

// The previous code object is destroyed by the assignment, so a base address read earlier is
// stale.
void runMachineCode(codegen::StatementProgram& program, const std::vector<uint8_t>& bytes) {
#if defined(__x86_64__)
  program.native = std::make_unique<codegen_x64::NativeCode>(
      executable(bytes), codegen_x64::CodePart{0, bytes.size()}, codegen_x64::CodePart{}, 1, codegen_x64::LaneSet::Sse2);
#else
  program.code = std::make_unique<codegen::CompiledCode>(executable(bytes));
#endif
}

void runRowFunction(codegen::StatementProgram& program, HandMadeRow row) {
  const auto address = reinterpret_cast<uintptr_t>(row);
  std::vector<uint8_t> code;
#if defined(__x86_64__)
  code = {0x48, 0xB8};  // MOV RAX, row
  // Immediates are little-endian: 0x1234 is stored as 34 12, then zeros.
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(address >> (8 * i)));
#else
  code = {0xB8};  // MOV EAX, row
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(address >> (8 * i)));
#endif
  // A jump, not a call, leaves the stack and arguments untouched, so the row function returns
  // straight to the stub's caller.
  code.insert(code.end(), {0xFF, 0xE0});  // JMP RAX / JMP EAX
  runMachineCode(program, code);
}

uintptr_t runningCodeBase(const codegen::StatementProgram& program) {
#if defined(__x86_64__)
  return reinterpret_cast<uintptr_t>(program.native->base());
#else
  return reinterpret_cast<uintptr_t>(program.code->base());
#endif
}

size_t runningCodeSize(const codegen::StatementProgram& program) {
#if defined(__x86_64__)
  return program.native->size();
#else
  return static_cast<size_t>(program.code->size());
#endif
}

uintptr_t faultAddress(const codegen::FaultContext& registers) {
#if defined(__x86_64__)
  return registers.rip;
#else
  return registers.eip;
#endif
}

std::vector<uint8_t> readOfAddressZero() {
#if defined(__x86_64__)
  // The SIB form gives an absolute address; the shorter ModRM 05 would be relative to RIP.
  return {0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
#else
  return {0xA1, 0x00, 0x00, 0x00, 0x00};
#endif
}

}  // namespace zarno::testing
