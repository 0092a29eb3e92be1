#include "platform/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarno::platform {
namespace {

// The futex is the word itself: a lock-free atomic of 32 bits is that word in memory.
uint32_t* address(const std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

void WakeWord::advanceAndWake(int count) {
  word_.fetch_add(1, std::memory_order_release);
  if (count <= 0) return;
  syscall(SYS_futex, address(word_), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void WakeWord::sleepWhile(uint32_t seen) const {
  // The kernel compares the word with `seen` under its own lock, so a change made before the
  // sleep begins is never missed: the call then returns at once.
  syscall(SYS_futex, address(word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

}  // namespace zarno::platform
