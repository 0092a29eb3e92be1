#pragma once
// The process-wide pool of worker threads that run the bands of an image. Workers are made on
// demand, reused for every frame and stopped only at shutdown.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "codegen/eval_frame.h"
#include "platform/auto_reset_event.h"

namespace zarno::codegen {

struct BandWorker {
  platform::AutoResetEvent startEvent;  // gives the worker its job
  platform::AutoResetEvent doneEvent;   // the worker has finished its job, or has quit
  std::thread thread;
  std::thread::id threadId;
  // Written before startEvent is signalled and read after it is received; the event orders them.
  const EvalFrame* job = nullptr;
  bool quit = false;
};

class BandPool {
 public:
  // The calling thread runs the last band itself, so 16 bands need 15 workers.
  static constexpr int kMaxWorkers = 15;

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
  BandWorker& worker(int index) { return *workers_[index]; }

  // Hands the worker its job (set beforehand) and lets it run.
  void start(BandWorker& worker);
  // Waits, without time-out, until every one of `workers` has finished its job.
  void waitFor(std::span<BandWorker* const> workers);

  // Ends and frees every worker, waiting for a frame that has them first. Must not be called
  // with the pool reserved.
  void stopAll();
  // stopAll for good: later frames run on their calling thread. Called at process exit.
  void shutDown();

 private:
  BandPool() = default;
  ~BandPool() = default;

  static void workerMain(BandWorker* worker);
  // A forked child inherits its parent's worker records but none of their threads: it forgets
  // them (without touching them) and makes its own when it needs workers.
  bool inheritedFromParent() const;
  void forgetInheritedWorkers();

  std::mutex reservation_;
  std::array<std::unique_ptr<BandWorker>, kMaxWorkers> workers_;
  // Inherited records, kept but never touched: their events may look busy forever.
  std::array<BandWorker*, kMaxWorkers> inherited_{};
  std::atomic<int> count_{0};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> shut_{false};
  pid_t ownerPid_ = 0;  // the process whose threads the workers are
};

}  // namespace zarno::codegen
