/*
 * Owns one private anonymous mapping that starts writable, is switched by makeExecutable and is
 * unmapped by release. Moving hands the mapping over and leaves the source empty, so it is
 * unmapped only once.
 */
#include "platform/executable_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace zarno::platform {

ExecutableMemory::ExecutableMemory(size_t size) {
  if (size == 0) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages a size of 5000 gives 8192. mprotect and munmap later work on this length,
  // while size_ keeps what was asked for.
  const size_t mapped = (size + page - 1) / page * page;
  void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  base_ = static_cast<uint8_t*>(block);
  size_ = size;
  mappedSize_ = mapped;
}

ExecutableMemory::ExecutableMemory(ExecutableMemory&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mappedSize_(std::exchange(other.mappedSize_, 0)),
      executable_(std::exchange(other.executable_, false)) {}

ExecutableMemory& ExecutableMemory::operator=(ExecutableMemory&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mappedSize_ = std::exchange(other.mappedSize_, 0);
    executable_ = std::exchange(other.executable_, false);
  }
  return *this;
}

ExecutableMemory::~ExecutableMemory() { release(); }

bool ExecutableMemory::makeExecutable() {
  if (base_ == nullptr) return false;
  if (mprotect(base_, mappedSize_, PROT_READ | PROT_EXEC) != 0) {
    // The mapping is gone after a failure, so base() turns null and pointers taken from it earlier
    // must not be used.
    release();
    return false;
  }
  executable_ = true;
  return true;
}

void ExecutableMemory::release() {
  if (base_ != nullptr) munmap(base_, mappedSize_);
  base_ = nullptr;
  size_ = mappedSize_ = 0;
  executable_ = false;
}

}  // namespace zarno::platform
