#pragma once
// An event that releases one wait and then resets itself. A signal given while nobody waits is
// kept for the next wait; signals given meanwhile do not add up.

#include <condition_variable>
#include <mutex>

namespace zarno::platform {

class AutoResetEvent {
 public:
  void signal() {
    // Notified under the lock: the waiter may destroy the event as soon as it wakes.
    std::lock_guard lock(mutex_);
    signalled_ = true;
    condition_.notify_one();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

}  // namespace zarno::platform
