#pragma once
// Small blocks of generated code packed into shared segments of pages, so that compiling does
// not cost the kernel a mapping, a protection change and an unmapping per block (each of which
// takes the process's memory-map lock and flushes the TLBs of its other threads). A segment is
// read-write while blocks are written into it and read-execute once sealed; never both. The
// first block that must run seals its segment, and with it every block written there; new
// blocks then go into another segment. A segment whose blocks are all freed is reused.

#include <cstddef>
#include <cstdint>

namespace zarno::platform {

class CodeArena;

class CodeBlock {
 public:
  CodeBlock() = default;
  CodeBlock(const CodeBlock&) = delete;
  CodeBlock& operator=(const CodeBlock&) = delete;
  CodeBlock(CodeBlock&& other) noexcept;
  CodeBlock& operator=(CodeBlock&& other) noexcept;
  ~CodeBlock();

  explicit operator bool() const { return base_ != nullptr; }
  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  // Ends the writing of this block: it may be sealed from now on. Nothing may be written after.
  void finishWriting();
  // Whether the block may run (its segment is sealed).
  bool executable() const;
  // Seals the segment once no block is being written into it (finishing this block's writing
  // first); false when the pages cannot be made executable, and the block then never runs.
  bool makeExecutable();

 private:
  friend class CodeArena;
  struct Segment;
  CodeBlock(Segment* segment, uint8_t* base, size_t size) : segment_(segment), base_(base), size_(size), writing_(true) {}
  void release();

  Segment* segment_ = nullptr;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  bool writing_ = false;
};

// Every block starts at a multiple of this, so code aligned to it within its block is aligned
// in memory as well.
inline constexpr size_t kCodeBlockAlignment = 64;
// The largest block a segment holds; larger code takes a mapping of its own (ExecutableMemory).
inline constexpr size_t kMaxCodeBlock = 16384;

// A writable block of `size` bytes (1 to kMaxCodeBlock) in the process's code arena, empty when
// no memory could be had. Thread-safe.
CodeBlock allocateCodeBlock(size_t size);

// Segments mapped by the arena, in use or kept for reuse (for tests).
int codeArenaSegmentCount();

}  // namespace zarno::platform
