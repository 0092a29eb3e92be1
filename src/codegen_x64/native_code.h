#pragma once
// One statement's x86-64 code: the row function that runs, and for statements whose pixels run
// side by side and whose code can fault, a second row function that computes one pixel at a
// time exactly as the IA-32 code does, for the row in which the first one faulted.
//
// Both lie in one block of the code arena (or a mapping of their own when large), written and
// then sealed read-execute before it first runs, never both at once.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codegen_x64/lane_set.h"
#include "platform/code_arena.h"
#include "platform/executable_memory.h"

namespace zarno::codegen_x64 {

// A row function: the running frame copy (the build's EvalFrame) and the state of the calling
// thread's pixel random generator, which `rand` draws from. It computes the row's pixels, as
// many as the IA-32 code does (whole words of four up to the stride), writes them from the
// frame's output pointer on and moves the pointer on by the stride, as the IA-32 row function
// does; a row that faults leaves the pointer where the row began.
using NativeRow = void (*)(void* frame, uint32_t* randomState);

// Where a part of the code lies in its block.
struct CodePart {
  size_t offset = 0;
  size_t size = 0;
  explicit operator bool() const { return size != 0; }
};

class NativeCode {
 public:
  // The block or mapping holds the written code; `row` and `exact` are its two row functions
  // (`exact` empty when the statement needs none).
  NativeCode(platform::CodeBlock block, CodePart row, CodePart exact, int lanes, LaneSet set)
      : block_(std::move(block)), row_(row), exact_(exact), lanes_(lanes), set_(set) {}
  NativeCode(platform::ExecutableMemory memory, CodePart row, CodePart exact, int lanes, LaneSet set)
      : memory_(std::move(memory)), row_(row), exact_(exact), lanes_(lanes), set_(set) {}
  NativeCode(const NativeCode&) = delete;
  NativeCode& operator=(const NativeCode&) = delete;

  NativeRow row() const { return entry(row_); }
  // Null when row() computes one pixel at a time itself, or nothing in the statement can fault.
  NativeRow exactRow() const { return exact_ ? entry(exact_) : nullptr; }
  // Pixels side by side in row(): 1, or laneCount(laneSet()).
  int lanes() const { return lanes_; }
  // What a pixel of row() costs, estimated from its loop: picoseconds on a processor of about
  // 4 GHz (for the split of an image into bands, not a measurement).
  uint32_t pixelCost() const { return pixelCost_; }
  void setPixelCost(uint32_t picoseconds) { pixelCost_ = picoseconds; }
  // Which attempt of the emitter made the code: 1 for the code meant (registers planned, lanes
  // where the statement allows them), 2 with every value in memory, 3 one pixel at a time
  // (native_compiler.h).
  int attempt() const { return attempt_; }
  void setAttempt(int attempt) { attempt_ = attempt; }
  LaneSet laneSet() const { return set_; }

  // Makes the code executable if it is not yet; false when it cannot run.
  bool prepareToRun() { return block_ ? block_.makeExecutable() : memory_.executable() || memory_.makeExecutable(); }

  std::span<const uint8_t> rowBytes() const { return bytes(row_); }
  std::span<const uint8_t> exactBytes() const { return bytes(exact_); }
  const uint8_t* base() const { return block_ ? block_.base() : memory_.base(); }
  // The whole block: both row functions and their constants.
  size_t size() const { return block_ ? block_.size() : memory_.size(); }
  // Whether `address` lies in row() or in exactRow().
  bool inRow(uintptr_t address) const { return within(row_, address); }
  bool inExactRow(uintptr_t address) const { return within(exact_, address); }

 private:
  NativeRow entry(CodePart part) const { return reinterpret_cast<NativeRow>(const_cast<uint8_t*>(base() + part.offset)); }
  std::span<const uint8_t> bytes(CodePart part) const { return {base() + part.offset, part.size}; }
  bool within(CodePart part, uintptr_t address) const {
    const auto start = reinterpret_cast<uintptr_t>(base() + part.offset);
    return part && address >= start && address < start + part.size;
  }

  platform::CodeBlock block_;
  platform::ExecutableMemory memory_;
  CodePart row_;
  CodePart exact_;
  int lanes_;
  LaneSet set_;
  uint32_t pixelCost_ = 0;
  int attempt_ = 1;
};

}  // namespace zarno::codegen_x64
