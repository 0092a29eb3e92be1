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
#include "platform/wake_word.h"

namespace zarno::codegen {

// At most this many bands per image: the calling thread and 15 workers.
inline constexpr int kMaxBands = 16;
// The band count when the user forces threads, whatever the processors and the work.
inline constexpr int kForcedBands = 4;
// The fewest pixels a band of its own is worth. Waking a worker for a band costs 5 to 15
// microseconds, more on a busy machine; the cheapest benes take 0.5 to 2 ns a pixel, so a band
// of this many pixels takes 16 to 60 microseconds and gains more than the hand-off costs
// (measured with the benchmarks' bands table, benchmarks/README.md).
inline constexpr int64_t kMinBandPixels = 32768;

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
// kMaxBands); the last band, which takes the remaining rows, on the calling thread. Runs
// everything on the calling thread when another thread's frame has the workers or they cannot be
// made.
void runInBands(const EvalFrame& frame, int n);

// Other work that splits into pieces borrows the same workers (composing a frame for the screen
// after the bene's bands are done): runs task(context, i) for every i below n, the last on the
// calling thread, and returns when all have ended. Everything runs on the calling thread, in
// order, when n is below 2 or above kMaxBands, another thread's frame has the workers or they
// cannot be made.
using BandTask = void (*)(const void* context, int index);
void runTasksInBands(int n, BandTask task, const void* context);

struct BandWorker {
  std::thread thread;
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

  // With the pool reserved and bands.size() - 1 workers made: runs the last band on the calling
  // thread and the others on whichever thread is free first, and returns when every band has
  // ended. The workers are released in one step; each takes bands until none is left, and so
  // does the calling thread after its own, so a frame never waits for a worker that has not woken
  // up yet (on a busy machine that can take longer than the frame).
  void runBands(std::span<const EvalFrame> bands);
  // The same for n pieces of other work: task(context, i).
  void runTasks(int n, BandTask task, const void* context);

  // Ends and frees every worker, waiting for a frame that has them first. Must not be called
  // with the pool reserved.
  void stopAll();
  // stopAll for good: later frames run on their calling thread. Called at process exit.
  void shutDown();

 private:
  BandPool() = default;
  ~BandPool() = default;

  static void workerMain(BandPool* pool, uint32_t generation);
  // Takes the next band no thread has taken yet; false when there is none.
  bool takeBand(int& index);
  void runTakenBands();
  // A forked child inherits its parent's worker records but none of their threads: it forgets
  // them (without touching them) and makes its own when it needs workers.
  bool inheritedFromParent() const;
  void forgetInheritedWorkers();

  std::mutex reservation_;
  std::array<std::unique_ptr<BandWorker>, kMaxWorkers> workers_;
  // Inherited records, kept but never touched: their threads do not exist in this process.
  std::array<BandWorker*, kMaxWorkers> inherited_{};
  std::atomic<int> count_{0};
  // Advanced once per hand-off (and to make the workers quit): workers sleep on it, and one
  // system call wakes as many as the frame has bands for.
  platform::WakeWord generation_;
  // The work of the current hand-off. Written before `next_` announces it and read only by a
  // thread that has taken one of its pieces.
  BandTask task_ = nullptr;
  const void* context_ = nullptr;
  // The band count (bits 8 and up) and the first band not yet taken (bits 0-7), in one word so
  // that a band is taken with one compare-and-swap that also sees the count it belongs to. The
  // last band is the calling thread's and never taken.
  std::atomic<uint32_t> next_{0};
  // Bands before the last that have not ended; the calling thread waits for 0.
  std::atomic<int32_t> unfinished_{0};
  std::atomic<bool> quit_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> shut_{false};
  pid_t ownerPid_ = 0;  // the process whose threads the workers are
};

}  // namespace zarno::codegen
