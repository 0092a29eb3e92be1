/*
 * Places bytes flush against an inaccessible page by mapping whole pages and closing off the first
 * and last. GuardedBlock owns one such mapping, hands it on by move and unmaps it on release.
 * GuardedBytes chooses between a block and a plain vector through guardPagesEnabled, whose answer
 * is fixed at its first call, so a run keeps to one kind of storage.
 */
#include "platform/guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace zarno::platform {

bool guardPagesEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("ZARNO_GUARD_PAGES");
    // An empty variable counts as unset and falls through to the build's default.
    if (value != nullptr && *value != '\0') return std::strcmp(value, "0") != 0;
    return ZARNO_GUARD_PAGES_BY_DEFAULT != 0;
  }();
  return enabled;
}

GuardedBlock GuardedBlock::allocate(size_t size) {
  GuardedBlock block;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The bound leaves room for rounding up plus two guard pages, so the sums below cannot wrap.
  if (size == 0 || size > std::numeric_limits<size_t>::max() - 3 * page) return block;
  const size_t dataBytes = (size + page - 1) / page * page;
  const size_t mappingBytes = dataBytes + 2 * page;
  // Mapped readable and writable first and the guards taken away afterwards: memory checkers
  // that follow mmap but not mprotect then see the data as ordinary memory.
  void* mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return block;
  auto* bytes = static_cast<uint8_t*>(mapping);
  if (mprotect(bytes, page, PROT_NONE) != 0 || mprotect(bytes + page + dataBytes, page, PROT_NONE) != 0) {
    munmap(mapping, mappingBytes);
    return block;
  }
  block.mapping_ = mapping;
  block.mappingBytes_ = mappingBytes;
  // With 4096-byte pages and size 5000, dataBytes is 8192 and the data starts at 4096 + 8192 -
  // 5000 = 7288, ending at 12288 where the rear guard begins. The start is aligned only as far as
  // the size is.
  block.data_ = bytes + page + dataBytes - size;
  block.size_ = size;
  return block;
}

GuardedBlock::GuardedBlock(GuardedBlock&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingBytes_(std::exchange(other.mappingBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

GuardedBlock& GuardedBlock::operator=(GuardedBlock&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingBytes_ = std::exchange(other.mappingBytes_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

GuardedBlock::~GuardedBlock() { release(); }

void GuardedBlock::release() {
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
  mapping_ = nullptr;
  mappingBytes_ = 0;
  data_ = nullptr;
  size_ = 0;
}

GuardedBytes& GuardedBytes::operator=(std::vector<uint8_t>&& bytes) {
  std::vector<uint8_t> taken = std::move(bytes);
  if (!guardPagesEnabled()) {
    plain_ = std::move(taken);
    // The accessors prefer a non-empty block, so an old one would hide plain_.
    block_ = GuardedBlock();
    return *this;
  }
  std::vector<uint8_t>().swap(plain_);
  GuardedBlock block = GuardedBlock::allocate(taken.size());
  if (!taken.empty() && block.empty()) throw std::bad_alloc();
  if (!taken.empty()) std::memcpy(block.data(), taken.data(), taken.size());
  // Replaced only after the copy, so a failed allocation leaves the old block in place.
  block_ = std::move(block);
  return *this;
}

void GuardedBytes::assign(size_t count, uint8_t value) {
  if (!guardPagesEnabled()) {
    plain_.assign(count, value);
    block_ = GuardedBlock();
    return;
  }
  std::vector<uint8_t>().swap(plain_);
  GuardedBlock block = GuardedBlock::allocate(count);
  // A zero count also gives an empty block, which is no failure.
  if (count != 0 && block.empty()) throw std::bad_alloc();
  if (value != 0 && count != 0) std::memset(block.data(), value, count);  // fresh pages are zero
  block_ = std::move(block);
}

}  // namespace zarno::platform
