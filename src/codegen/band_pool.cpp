#include "codegen/band_pool.h"

#include <unistd.h>

#include <exception>
#include <new>

#include "codegen/frame_runner.h"

namespace zarno::codegen {
namespace {

// Stops the workers before the process's static objects go away, so that no worker is left
// waiting on memory that is being torn down and the process ends with every thread joined.
struct PoolShutdown {
  ~PoolShutdown() { BandPool::instance().shutDown(); }
} poolShutdown;

}  // namespace

BandPool& BandPool::instance() {
  // Never destroyed: a frame rendered during static destruction still finds a pool, one that
  // has been shut and runs everything on the calling thread.
  static BandPool* pool = new BandPool;
  return *pool;
}

std::unique_lock<std::mutex> BandPool::tryReserve() { return std::unique_lock(reservation_, std::try_to_lock); }

bool BandPool::ensureWorkers(int n) {
  if (shuttingDown_ || shut_ || n > kMaxWorkers) return false;
  if (inheritedFromParent()) forgetInheritedWorkers();
  if (count_ == 0) ownerPid_ = getpid();
  while (count_ < n) {
    try {
      auto worker = std::make_unique<BandWorker>();
      worker->thread = std::thread(workerMain, worker.get());
      worker->threadId = worker->thread.get_id();
      workers_[count_] = std::move(worker);
      ++count_;
    } catch (const std::exception&) {
      return false;  // no thread was started for this worker: freeing it is enough
    }
  }
  return true;
}

void BandPool::start(BandWorker& worker) {
  worker.quit = false;
  worker.startEvent.signal();
}

void BandPool::waitFor(std::span<BandWorker* const> workers) {
  for (BandWorker* worker : workers) worker->doneEvent.wait();
}

void BandPool::stopAll() {
  if (inheritedFromParent()) {
    forgetInheritedWorkers();  // the parent's frame may have held the reservation at the fork
    return;
  }
  std::lock_guard lock(reservation_);
  shuttingDown_ = true;
  for (int i = 0; i < count_; ++i) {
    BandWorker& worker = *workers_[i];
    worker.quit = true;
    worker.startEvent.signal();
    worker.doneEvent.wait();
    worker.thread.join();
  }
  for (auto& worker : workers_) worker.reset();
  count_ = 0;
  shuttingDown_ = false;
}

void BandPool::shutDown() {
  shut_ = true;
  stopAll();
}

bool BandPool::inheritedFromParent() const { return count_ > 0 && ownerPid_ != getpid(); }

void BandPool::forgetInheritedWorkers() {
  for (int i = 0; i < kMaxWorkers; ++i) inherited_[i] = workers_[i].release();
  count_ = 0;
}

void BandPool::workerMain(BandWorker* worker) {
  for (;;) {
    worker->startEvent.wait();
    if (worker->quit) {
      worker->doneEvent.signal();
      return;
    }
    runRows(*worker->job);
    worker->doneEvent.signal();
  }
}

}  // namespace zarno::codegen
