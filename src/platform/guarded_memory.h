#pragma once
// Memory with inaccessible pages around it, so that an access past its end faults at once
// instead of reading or overwriting a neighbour. Runs with guard pages on (the tests) keep the
// memory that generated code reads and writes here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarno::platform {

// Whether this run keeps pixel memory and frame copies behind guard pages: the environment's
// ZARNO_GUARD_PAGES when it is set (0 off, anything else on), else the build's default (on in
// the test builds, off in the program a user runs). Every mapping costs a little, so one build
// serves both: the user's program without them, its test suite with them.
bool guardPagesEnabled();

// `size` zero-filled bytes that end exactly where an inaccessible page begins. Another
// inaccessible page lies in front of the page the bytes start in, so an access before them
// faults too once it leaves that page.
class GuardedBlock {
 public:
  GuardedBlock() = default;
  // Empty when size is 0 or the pages cannot be had.
  static GuardedBlock allocate(size_t size);
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  GuardedBlock(GuardedBlock&& other) noexcept;
  GuardedBlock& operator=(GuardedBlock&& other) noexcept;
  ~GuardedBlock();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  void release();

  void* mapping_ = nullptr;
  size_t mappingBytes_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The part of std::vector<uint8_t> that image surfaces use, kept in a GuardedBlock when guard
// pages are on and in a vector when they are off. Like the vector it reports a failed
// allocation as std::bad_alloc.
class GuardedBytes {
 public:
  GuardedBytes() = default;
  // With guard pages on, copies the bytes: a vector's memory has no guard page behind it.
  GuardedBytes& operator=(std::vector<uint8_t>&& bytes);

  // Replaces the contents with `count` bytes of `value`.
  void assign(size_t count, uint8_t value);

  uint8_t* data() { return block_.empty() ? plain_.data() : block_.data(); }
  const uint8_t* data() const { return block_.empty() ? plain_.data() : block_.data(); }
  size_t size() const { return block_.empty() ? plain_.size() : block_.size(); }
  bool empty() const { return size() == 0; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }

 private:
  GuardedBlock block_;          // with guard pages
  std::vector<uint8_t> plain_;  // without
};

}  // namespace zarno::platform
