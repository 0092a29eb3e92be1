#pragma once
// How an image is split into bands and the process-wide pool of worker threads that runs them.
// Workers are made on demand, reused for every frame and stopped only at shutdown; one frame's
// bands are handed to all of its workers in one step.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "codegen/eval_frame.h"

namespace zarno::codegen {

// At most this many bands per image: the calling thread and 15 workers.
inline constexpr int kMaxBands = 16;
// The band count when the user forces threads, whatever the processors and the work.
inline constexpr int kForcedBands = 4;
// The fewest pixels a band of its own is worth. Handing a band to a worker and waiting for it
// costs a few microseconds; below this many pixels the cheapest benes (about 1 ns a pixel)
// finish sooner on one thread than on two (benchmarks/README.md, "Bands").
inline constexpr int64_t kMinBandPixels = 16384;

// The number of processors the process may run on (its affinity mask), read once; or the count
// a test set.
int processorCount();
// Pretends the process may run on `count` processors; 0 goes back to the real count.
void setProcessorCountForTesting(int count);

// How many bands an image of `rows` rows of `columns` computed pixels is split into: one per
// processor, at most kMaxBands, but no more than the image has kMinBandPixels for; four when
// threads are forced. An image with no more rows than that runs as one band (a palette pass, for
// one).
int bandCount(int32_t columns, int32_t rows, bool forceThreads);

// Runs `frame`, filled for the whole image, in `n` bands of whole rows (at least 2, at most
// kMaxBands): n - 1 on the workers and the last, which takes the remaining rows, on the calling
// thread. Runs everything on the calling thread when another thread's frame has the workers or
// they cannot be made.
void runInBands(const EvalFrame& frame, int n);

struct BandWorker {
  std::thread thread;
  // The band of the current hand-off, taken (set back to null) by the worker that runs it.
  std::atomic<const EvalFrame*> job{nullptr};
};

class BandPool {
 public:
  // The calling thread runs the last band itself, so kMaxBands bands need one worker fewer.
  static constexpr int kMaxWorkers = kMaxBands - 1;

  static BandPool& instance();

  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // The workers serve one frame at a time. A frame owns them while it holds the returned lock;
  // the lock is empty when another thread's frame has them.
  std::unique_lock<std::mutex> tryReserve();

  // With the pool reserved: makes workers until there are n of them. False when n is above
  // kMaxWorkers, while the pool is shutting down or shut, or when a thread cannot be made;
  // workers made before such a failure stay and are reused.
  bool ensureWorkers(int n);
  int count() const { return count_.load(); }
  const BandWorker& worker(int index) const { return *workers_[index]; }

  // With the pool reserved and bands.size() - 1 workers made: releases workers 0 to
  // bands.size() - 2 at once, each with the band of its index, runs the last band on the calling
  // thread and returns when every band has ended.
  void runBands(std::span<const EvalFrame> bands);

  // Ends and frees every worker, waiting for a frame that has them first. Must not be called
  // with the pool reserved.
  void stopAll();
  // stopAll for good: later frames run on their calling thread. Called at process exit.
  void shutDown();

 private:
  BandPool() = default;
  ~BandPool() = default;

  static void workerMain(BandPool* pool, BandWorker* worker, uint32_t generation);
  // A forked child inherits its parent's worker records but none of their threads: it forgets
  // them (without touching them) and makes its own when it needs workers.
  bool inheritedFromParent() const;
  void forgetInheritedWorkers();

  std::mutex reservation_;
  std::array<std::unique_ptr<BandWorker>, kMaxWorkers> workers_;
  // Inherited records, kept but never touched: their threads do not exist in this process.
  std::array<BandWorker*, kMaxWorkers> inherited_{};
  std::atomic<int> count_{0};
  // Advanced once per hand-off (and to make the workers quit): every worker waits for it to
  // change, so one notification releases them all.
  std::atomic<uint32_t> generation_{0};
  // Worker bands of the current hand-off that have not ended; the calling thread waits for 0.
  std::atomic<int32_t> unfinished_{0};
  std::atomic<bool> quit_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> shut_{false};
  pid_t ownerPid_ = 0;  // the process whose threads the workers are
};

}  // namespace zarno::codegen
