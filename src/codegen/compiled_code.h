#pragma once
// One statement's row function in executable memory.

#include <cstdint>

#include "platform/executable_memory.h"

namespace zarno::codegen {

struct EvalFrame;

// Takes the frame address as its only stack argument and removes it (RET 4).
using RowFunction = void(__attribute__((stdcall)) *)(EvalFrame* frame);

class CompiledCode {
 public:
  explicit CompiledCode(platform::ExecutableMemory memory) : memory_(std::move(memory)) {}

  int32_t size() const { return static_cast<int32_t>(memory_.size()); }
  const uint8_t* base() const { return memory_.base(); }
  RowFunction entry() const { return reinterpret_cast<RowFunction>(memory_.base()); }

 private:
  platform::ExecutableMemory memory_;
};

}  // namespace zarno::codegen
