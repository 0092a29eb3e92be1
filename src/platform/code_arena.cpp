#include "platform/code_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace zarno::platform {

// 64 KB: the row functions of about a hundred statements.
constexpr size_t kSegmentBytes = 65536;
static_assert(kMaxCodeBlock <= kSegmentBytes);
// Empty segments kept for reuse beyond those in use; more are unmapped.
constexpr size_t kSpareSegments = 32;

struct CodeBlock::Segment {
  uint8_t* base = nullptr;
  size_t used = 0;
  int live = 0;      // blocks not yet freed
  int writers = 0;   // blocks still being written
  // Read-execute. Set under the arena's mutex; read without it by blocks about to run, which
  // keep the segment from being reused while they exist.
  std::atomic<bool> sealed{false};

  explicit Segment(uint8_t* pages) : base(pages) {}
  void reset() {
    used = 0;
    live = writers = 0;
    sealed.store(false, std::memory_order_relaxed);
  }
};

class CodeArena {
 public:
  using Segment = CodeBlock::Segment;

  static CodeArena& instance() {
    // Never destroyed: blocks of static objects may be freed after static destruction began.
    static CodeArena* arena = new CodeArena;
    return *arena;
  }

  CodeBlock allocate(size_t size) {
    const size_t rounded = (size + kCodeBlockAlignment - 1) / kCodeBlockAlignment * kCodeBlockAlignment;
    std::lock_guard lock(mutex_);
    if (open_ == nullptr || open_->used + rounded > kSegmentBytes) {
      Segment* fresh = openSegment();
      if (fresh == nullptr) return {};
      leaveOpen();
      open_ = fresh;
    }
    uint8_t* base = open_->base + open_->used;
    open_->used += rounded;
    ++open_->live;
    ++open_->writers;
    return CodeBlock(open_, base, size);
  }

  void finishWriting(Segment* segment) {
    std::lock_guard lock(mutex_);
    if (--segment->writers == 0) written_.notify_all();
  }

  bool seal(Segment* segment) {
    if (segment->sealed.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(mutex_);
    if (open_ == segment) open_ = nullptr;  // no more blocks go in
    written_.wait(lock, [segment] { return segment->writers == 0 || segment->sealed.load(); });
    if (segment->sealed.load()) return true;
    if (mprotect(segment->base, kSegmentBytes, PROT_READ | PROT_EXEC) != 0) return false;
    segment->sealed.store(true, std::memory_order_release);
    return true;
  }

  void release(Segment* segment, bool writing) {
    std::lock_guard lock(mutex_);
    if (writing && --segment->writers == 0) written_.notify_all();
    if (--segment->live > 0) return;
    if (segment == open_) {
      segment->used = 0;  // still writable and nothing in it: start again at its beginning
      return;
    }
    retire(segment);
  }

  int segmentCount() {
    std::lock_guard lock(mutex_);
    return mapped_;
  }

 private:
  CodeArena() = default;

  // An empty writable segment: a spare one made writable again, or a new mapping.
  Segment* openSegment() {
    while (!spare_.empty()) {
      Segment* segment = spare_.back();
      spare_.pop_back();
      if (!segment->sealed.load() || mprotect(segment->base, kSegmentBytes, PROT_READ | PROT_WRITE) == 0) {
        segment->reset();
        return segment;
      }
      unmap(segment);
    }
    void* block = mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    auto* segment = new (std::nothrow) Segment(static_cast<uint8_t*>(block));
    if (segment == nullptr) {
      munmap(block, kSegmentBytes);
      return nullptr;
    }
    ++mapped_;
    return segment;
  }

  // The open segment takes no more blocks; an empty one is retired at once.
  void leaveOpen() {
    if (open_ == nullptr) return;
    if (open_->live == 0) retire(open_);
    open_ = nullptr;
  }

  void retire(Segment* segment) {
    if (spare_.size() < kSpareSegments) {
      try {
        spare_.push_back(segment);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    unmap(segment);
  }

  void unmap(Segment* segment) {
    munmap(segment->base, kSegmentBytes);
    delete segment;
    --mapped_;
  }

  std::mutex mutex_;
  std::condition_variable written_;
  Segment* open_ = nullptr;
  std::vector<Segment*> spare_;
  int mapped_ = 0;
};

CodeBlock::CodeBlock(CodeBlock&& other) noexcept
    : segment_(std::exchange(other.segment_, nullptr)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writing_(std::exchange(other.writing_, false)) {}

CodeBlock& CodeBlock::operator=(CodeBlock&& other) noexcept {
  if (this != &other) {
    release();
    segment_ = std::exchange(other.segment_, nullptr);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writing_ = std::exchange(other.writing_, false);
  }
  return *this;
}

CodeBlock::~CodeBlock() { release(); }

void CodeBlock::finishWriting() {
  if (segment_ == nullptr || !writing_) return;
  writing_ = false;
  CodeArena::instance().finishWriting(segment_);
}

bool CodeBlock::executable() const { return segment_ != nullptr && segment_->sealed.load(std::memory_order_acquire); }

bool CodeBlock::makeExecutable() {
  if (segment_ == nullptr) return false;
  finishWriting();
  return CodeArena::instance().seal(segment_);
}

void CodeBlock::release() {
  if (segment_ != nullptr) CodeArena::instance().release(segment_, writing_);
  segment_ = nullptr;
  base_ = nullptr;
  size_ = 0;
  writing_ = false;
}

CodeBlock allocateCodeBlock(size_t size) {
  if (size == 0 || size > kMaxCodeBlock) return {};
  return CodeArena::instance().allocate(size);
}

int codeArenaSegmentCount() { return CodeArena::instance().segmentCount(); }

}  // namespace zarno::platform
