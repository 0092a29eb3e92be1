#pragma once
// One statement's row function in executable memory: a block of the code arena, or a mapping
// of its own for code too large for one (and for hand-made code in tests).

#include <cstdint>

#include "platform/code_arena.h"
#include "platform/executable_memory.h"

namespace zarno::codegen {

struct EvalFrame;

// Takes the frame address as its only stack argument and removes it (RET 4).
using RowFunction = void(__attribute__((stdcall)) *)(EvalFrame* frame);

class CompiledCode {
 public:
  explicit CompiledCode(platform::ExecutableMemory memory) : memory_(std::move(memory)) {}
  // A written block; it is made executable when it first runs (prepareToRun).
  explicit CompiledCode(platform::CodeBlock block) : block_(std::move(block)) {}

  int32_t size() const { return static_cast<int32_t>(block_ ? block_.size() : memory_.size()); }
  const uint8_t* base() const { return block_ ? block_.base() : memory_.base(); }
  RowFunction entry() const { return reinterpret_cast<RowFunction>(const_cast<uint8_t*>(base())); }
  // Makes the code executable if it is not yet; false when it cannot run.
  bool prepareToRun() { return block_ ? block_.makeExecutable() : memory_.executable(); }

 private:
  platform::ExecutableMemory memory_;
  platform::CodeBlock block_;
};

}  // namespace zarno::codegen
