#pragma once
// Makes the global operator new fail on purpose, to check that running out of memory is
// reported as a failure and leaves things as they were. Only the thread that opens the scope is
// affected; the band workers and other threads allocate as usual. The executable that includes
// this must compile failing_allocation.cpp itself, which replaces the global operator new.

namespace zarno::testing {

class FailingAllocations {
 public:
  // The allocation number `first` (0 is the next one) fails, and with `persistent` every one
  // after it as well, until the scope ends.
  explicit FailingAllocations(long first, bool persistent = true);
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  ~FailingAllocations();

  // Whether an allocation has failed so far: once a run sees none, it allocated fewer times
  // than `first`.
  bool anyFailed() const;
};

}  // namespace zarno::testing
