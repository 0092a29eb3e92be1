/*
 * Checks that previews drawn through the shared thread pool equal those drawn one after another,
 * in pixels, frame counts and use of the frame counter. A fixture makes the pool count six
 * processors, and one fixed list of requests, some of which fail to compile, feeds both preview
 * tests: one draws a single frame per request, the other keeps the renderers for three frames. The
 * last two tests call the pool directly and record which threads ran the jobs.
 */
#include "render/bene_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "codegen/band_pool.h"

namespace zarno::render {
namespace {

struct ParallelPreviews : testing::Test {
  // Several threads even on a machine of one processor.
  void SetUp() override { codegen::setProcessorCountForTesting(6); }
  void TearDown() override { codegen::setProcessorCountForTesting(0); }
};

// Benes whose pictures depend on the frame counter, the pointer, `rand` and the previous frame,
// with some that do not compile (which take no frame number) between them.
const std::vector<PreviewRequest>& requests() {
  static const std::vector<PreviewRequest> kRequests = [] {
    const char* benes[] = {"x*t+y", "x+", "r=t*3; g=x; b=y; x^y+t", "rand(256)+t", "p=pal(3); xm*x+ym*y",
                           "y+(", "h=x+t; s=200; l=y; x*y", "[x+t,y]", "{x+1,y}+t", "sin(x*y+t)"};
    std::vector<PreviewRequest> list;
    int n = 0;
    // Seven copies of ten benes make 70 requests; `x+` and `y+(` fail to compile, which leaves 56
    // renderers.
    for (int copy = 0; copy < 7; ++copy) {
      for (const char* bene : benes) {
        // Copies of one bene get different number pairs: request 0 has 0 and 0, request 10 has 10
        // and 70 % 64 = 6. A result put in the wrong slot can then show in the pixels.
        list.push_back({"cell", bene, n % 64, (n * 7) % 64});
        ++n;
      }
    }
    return list;
  }();
  return kRequests;
}

TEST_F(ParallelPreviews, DrawWhatOneAfterTheOtherDraws) {
  const std::vector<PreviewRequest>& list = requests();
  int32_t serialCounter = 40;
  std::vector<std::unique_ptr<BeneRenderer>> serial;
  for (const PreviewRequest& request : list) serial.push_back(renderPreview(request, nullptr, serialCounter));

  int32_t counter = 40;
  // Sized beforehand, because results are matched by index: slot i belongs to list[i] and is null
  // when that bene does not compile.
  std::vector<std::unique_ptr<BeneRenderer>> parallel(list.size());
  renderPreviews(list, nullptr, counter, parallel);
  EXPECT_EQ(counter, serialCounter);
  EXPECT_EQ(counter, 40 + 56);  // 7 × 8 benes compile
  for (size_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(parallel[i] != nullptr, serial[i] != nullptr) << list[i].text;
    if (!serial[i]) continue;
    EXPECT_EQ(parallel[i]->frameCount(), serial[i]->frameCount()) << i;
    EXPECT_EQ(parallel[i]->currentSurface().width(), 64);
    EXPECT_EQ(parallel[i]->currentSurface().toPackedBitmap(), serial[i]->currentSurface().toPackedBitmap())
        << i << ": " << list[i].text;
  }
}

TEST_F(ParallelPreviews, KeptRenderersDrawTheirNextFrames) {
  const std::vector<PreviewRequest>& list = requests();
  int32_t counter = 0;
  std::vector<std::unique_ptr<BeneRenderer>> parallel(list.size()), serial(list.size());
  preparePreviews(list, nullptr, counter, parallel);
  counter = 0;
  // The serial side hands out its numbers from 0 and skips benes that failed, which must match the
  // numbering preparePreviews gave.
  for (size_t i = 0; i < list.size(); ++i) {
    serial[i] = preparePreview(list[i], nullptr);
    if (serial[i]) serial[i]->setFrameCount(counter++);
  }
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<PreviewFrame> frames;
    // Null renderers go into the list too; their frame must come back with drawn false.
    for (size_t i = 0; i < list.size(); ++i) frames.push_back({parallel[i].get(), frame, 2 * frame});
    renderPreviewFrames(frames);
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(parallel[i] != nullptr, serial[i] != nullptr);
      EXPECT_EQ(frames[i].drawn, parallel[i] != nullptr);
      if (!serial[i]) continue;
      // Renderers carry their previous image and frame count forward, so both sides must draw the
      // same frames in the same order.
      ASSERT_TRUE(serial[i]->renderBene(frame, 2 * frame, false));
      EXPECT_EQ(parallel[i]->currentSurface().toPackedBitmap(), serial[i]->currentSurface().toPackedBitmap())
          << "frame " << frame << ": " << list[i].text;
    }
  }
}

TEST_F(ParallelPreviews, PoolJobsRunOnceEachOnSeveralThreads) {
  // Shared by the jobs: the run counts are atomic, while the jobs touch the thread set under the
  // mutex.
  struct Record {
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
  };
  for (int count : {1, 2, 5, 300}) {
    Record record{std::vector<std::atomic<int>>(static_cast<size_t>(count)), {}, {}, {}};
    codegen::runInParallel([](const void* context, int i) {
      auto& r = *static_cast<Record*>(const_cast<void*>(context));
      r.runs[static_cast<size_t>(i)]++;
      std::unique_lock lock(r.mutex);
      r.threads.insert(std::this_thread::get_id());
      r.joined.notify_all();
      // A thread that comes first waits for a second one, so that a worker woken late on a busy
      // machine still gets a job: the jobs wait for workers, not for luck.
      if (r.runs.size() >= 5) r.joined.wait_for(lock, std::chrono::seconds(10), [&] { return r.threads.size() > 1; });
    }, &record, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(record.runs[static_cast<size_t>(i)], 1) << count << ": job " << i;
    EXPECT_LE(record.threads.size(), 6u);
    // With one or two jobs nobody waits, so a single thread may take them all.
    if (count >= 5) {
      EXPECT_GT(record.threads.size(), 1u) << count;
    }
  }
}

// A job that hands out jobs itself gets no workers: its jobs run on its own thread.
TEST_F(ParallelPreviews, NestedPoolJobsRunOnTheirOwnThread) {
  std::atomic<int> inner{0};
  std::atomic<int> foreign{0};
  struct Context {
    std::atomic<int>& inner;
    std::atomic<int>& foreign;
  } context{inner, foreign};
  codegen::runInParallel([](const void* c, int) {
    const auto& ctx = *static_cast<const Context*>(c);
    const std::thread::id outer = std::this_thread::get_id();
    // Carries the outer job's thread id, so that an inner job can tell whether it runs elsewhere.
    struct Inner {
      const Context& ctx;
      std::thread::id outer;
    } in{ctx, outer};
    codegen::runInParallel([](const void* c2, int) {
      const auto& i = *static_cast<const Inner*>(c2);
      i.ctx.inner++;
      if (std::this_thread::get_id() != i.outer) i.ctx.foreign++;
    }, &in, 4);
  }, &context, 8);
  // Eight outer jobs start four inner ones each.
  EXPECT_EQ(inner, 32);
  EXPECT_EQ(foreign, 0);
}

}  // namespace
}  // namespace zarno::render
