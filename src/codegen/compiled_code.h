#pragma once
// One statement's IA-32 row function, as the template generator made it.
//
// In the i386 build it is the code that runs: a block of the code arena, or a mapping of its
// own for code too large for one (and for hand-made code in tests). A 64-bit build keeps the
// same bytes as data, placed at a notional address (runtime_tables.h): the reference for
// --code, listings and Disassemble; its own x86-64 code runs instead (codegen_x64/).

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/code_arena.h"
#include "platform/executable_memory.h"

namespace zarno::codegen {

struct EvalFrame;

#if !defined(__x86_64__)
// Takes the frame address as its only stack argument and removes it (RET 4).
using RowFunction = void(__attribute__((stdcall)) *)(EvalFrame* frame);
#endif

class CompiledCode {
 public:
#if !defined(__x86_64__)
  explicit CompiledCode(platform::ExecutableMemory memory) : memory_(std::move(memory)) {}
  // A written block; it is made executable when it first runs (prepareToRun).
  explicit CompiledCode(platform::CodeBlock block) : block_(std::move(block)) {}

  RowFunction entry() const { return reinterpret_cast<RowFunction>(const_cast<uint8_t*>(base())); }
  // Makes the code executable if it is not yet; false when it cannot run.
  bool prepareToRun() { return block_ ? block_.makeExecutable() : memory_.executable(); }
#endif
  // Bytes that do not run here, as if placed at `address`.
  CompiledCode(std::vector<uint8_t> bytes, uint32_t address) : bytes_(std::move(bytes)), address_(address) {}

  int32_t size() const {
    return static_cast<int32_t>(block_ ? block_.size() : memory_ ? memory_.size() : bytes_.size());
  }
  const uint8_t* base() const { return block_ ? block_.base() : memory_ ? memory_.base() : bytes_.data(); }
  // Where the code is, or would be: the address its absolute references and listing count from.
  uint32_t address() const {
    return block_ || memory_ ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base())) : address_;
  }

 private:
  platform::ExecutableMemory memory_;
  platform::CodeBlock block_;
  std::vector<uint8_t> bytes_;
  uint32_t address_ = 0;
};

}  // namespace zarno::codegen
