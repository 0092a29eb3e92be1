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
// The cost a pixel counts for when its statement's picture depends on where bands begin
// (StatementProgram::readsEarlierPixels), in picoseconds: the same in both builds, so that both
// split it alike; a band of it is 32768 pixels, the rule both builds had before the work was
// counted.
inline constexpr uint32_t kBandDependentPixelCost = 1220;
// The least work a band of its own is worth, in picoseconds (some 40 µs). Waking a worker for a
// band costs 5 to 15 microseconds, more on a busy machine, so a band must hold several times
// that to gain more than the hand-off costs (measured with the benchmarks' bands table,
// benchmarks/README.md).
inline constexpr int64_t kMinBandWork = int64_t{kBandDependentPixelCost} * 32768;

// The number of processors the process may run on (its affinity mask), read once; or the count
// a test set.
int processorCount();
// Pretends the process may run on `count` processors; 0 goes back to the real count.
void setProcessorCountForTesting(int count);

// How many bands an image of `rows` rows of `columns` computed pixels of `pixelCost` picoseconds
// each is split into: one per processor, at most kMaxBands, but no more than the image has
// kMinBandWork of work for; four when threads are forced. An image with no more rows than that
// runs as one band (a palette pass, for one).
int bandCount(int32_t columns, int32_t rows, bool forceThreads, uint32_t pixelCost);

// Runs `frame`, filled for the whole image, in `n` bands of whole rows (at least 2, at most
// kMaxBands); the last band, which takes the remaining rows, on the calling thread. Runs
// everything on the calling thread when another thread's frame has the workers or they cannot be
// made.
void runInBands(const EvalFrame& frame, int n);

// One piece of a hand-off: the pool calls it once for every index of the hand-off.
using PoolJob = void (*)(const void* context, int index);
// At most this many jobs in one hand-off.
inline constexpr int kMaxPoolJobs = 0xFFFF;

// Runs job(context, i) for every i from 0 to count - 1 and returns when all have ended: spread
// over the calling thread and threads - 1 band workers woken for them (at most one thread per
// processor and kMaxBands in all), in no fixed order. Everything runs
// on the calling thread when one thread is enough, when another thread's frame has the workers
// or they cannot be made, and when the calling thread is itself running a job or band of the
// pool. A job that renders an image in bands gets none: its image runs on its own thread.
void runInParallel(PoolJob job, const void* context, int count, int threads = kMaxBands);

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
  // As runBands, for the jobs 0 to count - 1 (at most kMaxPoolJobs) of `job`, with `helpers`
  // workers woken: the calling thread runs the last job, then every thread takes jobs that no
  // other has started.
  void runJobs(PoolJob job, const void* context, int count, int helpers);

  // Ends and frees every worker, waiting for a frame that has them first. Must not be called
  // with the pool reserved.
  void stopAll();
  // stopAll for good: later frames run on their calling thread. Called at process exit.
  void shutDown();

 private:
  BandPool() = default;
  ~BandPool() = default;

  static void workerMain(BandPool* pool, uint32_t generation);
  // Takes the next job no thread has taken yet; false when there is none.
  bool takeJob(int& index);
  void runTakenJobs();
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
  // The jobs of the current hand-off (for a frame: its bands). Written before `next_` announces
  // them and read only by a thread that has taken one of them.
  PoolJob job_ = nullptr;
  const void* context_ = nullptr;
  // The job count (bits 16 and up) and the first job not yet taken (bits 0-15), in one word so
  // that a job is taken with one compare-and-swap that also sees the count it belongs to. The
  // last job is the calling thread's and never taken.
  std::atomic<uint32_t> next_{0};
  // Jobs before the last that have not ended; the calling thread waits for 0.
  std::atomic<int32_t> unfinished_{0};
  std::atomic<bool> quit_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> shut_{false};
  pid_t ownerPid_ = 0;  // the process whose threads the workers are
};

}  // namespace zarno::codegen
