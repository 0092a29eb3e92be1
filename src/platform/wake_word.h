#pragma once
// A 32-bit word that threads sleep on until it changes, and that wakes as many of them as asked
// in one system call (a Linux futex). The band pool releases all of a frame's workers with it.

#include <atomic>
#include <cstdint>

namespace zarno::platform {

class WakeWord {
 public:
  uint32_t load() const { return word_.load(std::memory_order_acquire); }
  // Adds one to the word (releasing what the caller wrote before) and wakes up to `count` of
  // the threads sleeping on it; the others sleep on.
  void advanceAndWake(int count);
  // Sleeps while the word is `seen`. Returns at once when it already differs, and may return
  // early (a signal, a wake meant for the word's previous value): callers check the word again.
  void sleepWhile(uint32_t seen) const;

 private:
  std::atomic<uint32_t> word_{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
};

}  // namespace zarno::platform
