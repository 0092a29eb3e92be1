#include "support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before the first failure, or -1 while no scope is open.
thread_local long countdown = -1;
thread_local bool failForGood = false;
thread_local long failures = 0;

bool failNow() {
  if (countdown < 0) return false;
  if (countdown > 0) {
    --countdown;
    return false;
  }
  ++failures;
  if (!failForGood) countdown = -1;
  return true;
}

void* allocate(std::size_t size) {
  if (failNow()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace zarno::testing {

FailingAllocations::FailingAllocations(long first, bool persistent) {
  failures = 0;
  failForGood = persistent;
  countdown = first;
}

FailingAllocations::~FailingAllocations() { countdown = -1; }

bool FailingAllocations::anyFailed() const { return failures > 0; }

}  // namespace zarno::testing

// Every form that the aligned forms do not cover, so that all memory comes from and goes back to
// malloc and free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
