#pragma once
// Pages for generated code: mapped read-write while the code is written, then switched to
// read-execute before it is ever run. Never writable and executable at once.

#include <cstddef>
#include <cstdint>

namespace zarno::platform {

class ExecutableMemory {
 public:
  ExecutableMemory() = default;
  // Maps `size` bytes (rounded up to whole pages) read-write; empty when the mapping fails.
  explicit ExecutableMemory(size_t size);
  ExecutableMemory(const ExecutableMemory&) = delete;
  ExecutableMemory& operator=(const ExecutableMemory&) = delete;
  ExecutableMemory(ExecutableMemory&& other) noexcept;
  ExecutableMemory& operator=(ExecutableMemory&& other) noexcept;
  ~ExecutableMemory();

  explicit operator bool() const { return base_ != nullptr; }
  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  bool executable() const { return executable_; }
  // Switches the pages to read-execute; false (and the block left unusable) when that fails.
  bool makeExecutable();

 private:
  void release();

  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t mappedSize_ = 0;
  bool executable_ = false;
};

}  // namespace zarno::platform
