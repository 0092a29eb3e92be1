#include "codegen/band_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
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

// The processors of the affinity mask, which `taskset`, cgroup cpusets and containers narrow;
// the online count only when the mask cannot be read.
int allowedProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count >= 1) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(std::min<long>(online, 1024));
}

std::atomic<int> testProcessorCount{0};

// Set while a thread runs a job or band of the pool, which it reserved or serves: a nested
// hand-off from there runs on that thread.
thread_local bool inPoolJob = false;

struct PoolJobScope {
  PoolJobScope() : outer(inPoolJob) { inPoolJob = true; }
  ~PoolJobScope() { inPoolJob = outer; }
  bool outer;
};

void runBandJob(const void* context, int index) { runRows(static_cast<const EvalFrame*>(context)[index]); }

}  // namespace

int processorCount() {
  const int forTesting = testProcessorCount.load();
  static const int allowed = allowedProcessorCount();
  return forTesting > 0 ? forTesting : allowed;
}

void setProcessorCountForTesting(int count) { testProcessorCount = std::max(count, 0); }

int bandCount(int32_t columns, int32_t rows, bool forceThreads, uint32_t pixelCost) {
  int n = kForcedBands;
  if (!forceThreads) {
    const int64_t pixels = int64_t{std::max(columns, 0)} * std::max(rows, 0);
    const int64_t worthwhile = std::max<int64_t>(pixels * pixelCost / kMinBandWork, 1);
    n = static_cast<int>(std::min<int64_t>({processorCount(), kMaxBands, worthwhile}));
  }
  return rows <= n ? 1 : n;
}

void runInBands(const EvalFrame& frame, int n) {
  if (inPoolJob) {
    runRows(frame);
    return;
  }
  BandPool& pool = BandPool::instance();
  std::unique_lock reservation = pool.tryReserve();
  // Another thread's frame has the workers, or they cannot be made: run it here.
  if (n < 2 || n > kMaxBands || frame.step < 1 || !reservation.owns_lock() || !pool.ensureWorkers(n - 1)) {
    runRows(frame);
    return;
  }
  std::array<EvalFrame, kMaxBands> bands;
  const int32_t h = frame.height / frame.step / n * frame.step;  // rows of every band but the last
  int32_t start = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t end = i == n - 1 ? frame.height : (i + 1) * h;
    bands[i] = frame;
    setBand(bands[i], start, end);
    start = end;
  }
  pool.runBands(std::span(bands.data(), static_cast<size_t>(n)));
}

void runInParallel(PoolJob job, const void* context, int count, int threads) {
  if (count <= 0) return;
  const int n = std::min({threads, count, processorCount(), kMaxBands});
  auto runHere = [&] {
    PoolJobScope scope;
    for (int i = 0; i < count; ++i) job(context, i);
  };
  if (n < 2 || inPoolJob) return runHere();
  BandPool& pool = BandPool::instance();
  std::unique_lock reservation = pool.tryReserve();
  if (!reservation.owns_lock() || !pool.ensureWorkers(n - 1)) return runHere();
  // Hand-offs of at most kMaxPoolJobs; the workers take jobs as they come free.
  struct Slice {
    PoolJob job;
    const void* context;
    int first;
  };
  for (int first = 0; first < count; first += kMaxPoolJobs) {
    const Slice slice{job, context, first};
    pool.runJobs([](const void* c, int index) {
      const auto& s = *static_cast<const Slice*>(c);
      s.job(s.context, s.first + index);
    }, &slice, std::min(kMaxPoolJobs, count - first), n - 1);
  }
}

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
      // No hand-off can start meanwhile (the caller has the pool reserved), so the worker
      // starts from the generation that is current and waits for the next.
      worker->thread = std::thread(workerMain, this, generation_.load());
      workers_[count_] = std::move(worker);
      ++count_;
    } catch (const std::exception&) {
      return false;  // no thread was started for this worker: freeing it is enough
    }
  }
  return true;
}

namespace {
constexpr uint32_t kIndexBits = 16;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
static_assert(kMaxBands <= kMaxPoolJobs && kMaxPoolJobs <= static_cast<int>(kIndexMask));
}  // namespace

bool BandPool::takeJob(int& index) {
  uint32_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t first = next & kIndexMask;
    // Deciding on the word alone makes a stale value harmless: the exchange succeeds only while
    // the word still says that band is free, in whichever hand-off it is.
    if (first + 1 >= next >> kIndexBits) return false;
    if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      index = static_cast<int>(first);
      return true;
    }
  }
}

void BandPool::runTakenJobs() {
  PoolJobScope scope;
  int index = 0;
  while (takeJob(index)) {
    job_(context_, index);
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) unfinished_.notify_one();
  }
}

void BandPool::runBands(std::span<const EvalFrame> bands) {
  runJobs(runBandJob, bands.data(), static_cast<int>(bands.size()), static_cast<int>(bands.size()) - 1);
}

void BandPool::runJobs(PoolJob job, const void* context, int count, int helpers) {
  job_ = job;
  context_ = context;
  unfinished_.store(count - 1, std::memory_order_relaxed);
  // The release publishes the jobs to every thread that takes one of them.
  next_.store(static_cast<uint32_t>(count) << kIndexBits, std::memory_order_release);
  // Workers beyond the jobs stay asleep.
  generation_.advanceAndWake(std::min({helpers, count - 1, count_.load()}));
  {
    PoolJobScope scope;
    job(context, count - 1);
  }
  runTakenJobs();
  for (int32_t left = unfinished_.load(std::memory_order_acquire); left != 0;
       left = unfinished_.load(std::memory_order_acquire)) {
    unfinished_.wait(left, std::memory_order_acquire);
  }
}

void BandPool::stopAll() {
  if (inheritedFromParent()) {
    forgetInheritedWorkers();  // the parent's frame may have held the reservation at the fork
    return;
  }
  std::lock_guard lock(reservation_);
  shuttingDown_ = true;
  quit_.store(true, std::memory_order_relaxed);
  generation_.advanceAndWake(kMaxWorkers);
  for (int i = 0; i < count_; ++i) workers_[i]->thread.join();
  for (auto& worker : workers_) worker.reset();
  count_ = 0;
  quit_ = false;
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

void BandPool::workerMain(BandPool* pool, uint32_t generation) {
  for (;;) {
    // A worker that was not woken for a hand-off sleeps on through it; one that finds the
    // generation moved on takes whatever bands are left.
    while (pool->generation_.load() == generation) pool->generation_.sleepWhile(generation);
    generation = pool->generation_.load();
    if (pool->quit_.load(std::memory_order_relaxed)) return;
    pool->runTakenJobs();
  }
}

}  // namespace zarno::codegen
