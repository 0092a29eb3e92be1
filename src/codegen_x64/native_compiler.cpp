#include "codegen_x64/native_compiler.h"

#include <pthread.h>
#include <xbyak/xbyak.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "codegen_x64/row_emitter.h"
#include "codegen_x64/statement_facts.h"

namespace zarno::codegen_x64 {
namespace {

using namespace Xbyak::util;

// Xbyak's buffer for the code being made: page-aligned memory that it never makes executable
// (the code runs from the code arena, where it is copied once complete).
class EmissionMemory final : public Xbyak::Allocator {
 public:
  bool useProtect() const override { return false; }
};

// The buffer's first size; it grows as the code does.
constexpr size_t kFirstBufferSize = 4096;

struct Emission {
  EmissionMemory memory;
  Xbyak::CodeGenerator generator{kFirstBufferSize, Xbyak::AutoGrow, &memory};
};

// The calling thread's generator, emptied for the next emission: one kept for each thread that
// compiles, since making a generator (its buffer, its tables) costs as much as a small
// statement's code. Only a pointer is thread-local: the generator itself is kilobytes, and the
// plug-in, once loaded by dlopen, must fit its thread-local block in the little static room the
// C library keeps for late modules (the fault guard's state is initial-exec).
Xbyak::CodeGenerator& emptyGenerator() {
  thread_local std::unique_ptr<Emission> emission;
  if (!emission) emission = std::make_unique<Emission>();
  emission->generator.reset();
  emission->generator.setDefaultJmpNEAR(true);
  return emission->generator;
}

}  // namespace

namespace {

// How ambitious an attempt at the code is: the first that the emitter manages is taken.
enum class Attempt {
  Planned,      // lanes where the statement allows them, the most read values in registers
  Unplanned,    // lanes, every home in memory
  OneAtATime,   // one pixel at a time, every home in memory
};

std::atomic<int> firstAttempt{1};

// Trees deeper than this are compiled on a thread of their own with a large stack: the emitter
// recurses once per level of the tree, with frames of 1 to 2 KB a level under AddressSanitizer,
// so a statement at the parser's depth limit (8192 levels) needs more stack than the calling
// thread may have left. The stack is reserved, and touched only as deep as the recursion goes.
constexpr int kDeepTree = 512;
constexpr size_t kDeepTreeStack = size_t{64} << 20;

int treeDepth(const language::ExprNode* root) {
  std::vector<std::pair<const language::ExprNode*, int>> pending;
  if (root != nullptr) pending.emplace_back(root, 1);
  int depth = 0;
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    depth = std::max(depth, level);
    // A number keeps its value where a node keeps its first child.
    if (node->kind == language::NodeKind::Number || node->kind == language::NodeKind::FoldedConstant) continue;
    for (const language::ExprNode* child : node->child) {
      if (child != nullptr) pending.emplace_back(child, level + 1);
    }
  }
  return depth;
}

// A pixel's cost from its loop: about 12 ps a byte of loop code (some 50 ps an instruction,
// measured with the benchmark benes) shared by the lanes of an iteration, and 6 ns a call of an
// evaluator, plus what the row's set-up costs a pixel of a full-HD row.
uint32_t estimatedPixelCost(const RowEmitter& emitter, int lanes) {
  const uint64_t iteration = 12 * uint64_t{emitter.loopBytes()} + 6000 * uint64_t(emitter.callsPerIteration());
  return static_cast<uint32_t>(std::min<uint64_t>(iteration / static_cast<uint64_t>(lanes) + 5, UINT32_MAX));
}

std::unique_ptr<NativeCode> withCost(std::unique_ptr<NativeCode> code, uint32_t pixelCost) {
  if (code != nullptr) code->setPixelCost(pixelCost);
  return code;
}

std::unique_ptr<NativeCode> compileAttempt(const PreparedStatement& statement, LaneSet set, Attempt attempt) {
  const StatementFacts sideBySide(statement, attempt != Attempt::OneAtATime);
  const int lanes = sideBySide.lanes() ? laneCount(set) : 1;
  // Lane code that can fault gets the one-pixel code of the IA-32 order beside it, which
  // shows which pixel of the row faults and what was written before it.
  const bool exact = lanes > 1 && sideBySide.canFault();
  const StatementFacts oneByOne(statement, false);
  const StatementFacts& facts = lanes > 1 ? sideBySide : oneByOne;

  // A first emission, thrown away, counts what the loop reads; the second keeps the most read
  // values in registers.
  RegisterPlan plan;
  if (attempt == Attempt::Planned) {
    RegisterPlan counts;
    Xbyak::CodeGenerator& scratch = emptyGenerator();
    ConstantPool scratchPool(set == LaneSet::Avx2 ? 32 : 16);
    Xbyak::Label scratchPoolLabel;
    Xbyak::Label scratchTrap;
    if (!RowEmitter(scratch, statement, facts, set, lanes, scratchPool, scratchPoolLabel, scratchTrap, nullptr, &counts)
             .emitFunction()) {
      return nullptr;
    }
    plan = planRegisters(counts);
  }

  Xbyak::CodeGenerator& a = emptyGenerator();
  ConstantPool pool(set == LaneSet::Avx2 ? 32 : 16);
  Xbyak::Label poolLabel;
  Xbyak::Label trap;
  CodePart row;
  CodePart exactRow;
  uint32_t pixelCost = 0;
  {
    RowEmitter emitter(a, statement, facts, set, lanes, pool, poolLabel, trap, attempt == Attempt::Planned ? &plan : nullptr);
    row.offset = a.getSize();
    if (!emitter.emitFunction()) return nullptr;
    row.size = a.getSize() - row.offset;
    pixelCost = estimatedPixelCost(emitter, lanes);
  }
  if (exact) {
    a.align(16);
    RowEmitter emitter(a, statement, oneByOne, set, 1, pool, poolLabel, trap);
    exactRow.offset = a.getSize();
    if (!emitter.emitFunction()) return nullptr;
    exactRow.size = a.getSize() - exactRow.offset;
  }
  // The division fault of the IA-32 code, raised by the same instruction.
  a.L(trap);
  a.mov(eax, 0x80000000u);
  a.cdq();
  a.mov(ecx, -1);
  a.idiv(ecx);
  a.ud2();
  pool.emit(a, poolLabel);
  // Every jump and every constant is addressed relative to the code, which can therefore be
  // copied anywhere.
  a.ready();
  const size_t size = a.getSize();
  if (size <= platform::kMaxCodeBlock) {
    platform::CodeBlock block = platform::allocateCodeBlock(size);
    if (!block) return nullptr;
    std::memcpy(block.base(), a.getCode(), size);
    block.finishWriting();
    return withCost(std::unique_ptr<NativeCode>(new (std::nothrow) NativeCode(std::move(block), row, exactRow, lanes, set)), pixelCost);
  }
  platform::ExecutableMemory memory(size);
  if (!memory) return nullptr;
  std::memcpy(memory.base(), a.getCode(), size);
  if (!memory.makeExecutable()) return nullptr;
  return withCost(std::unique_ptr<NativeCode>(new (std::nothrow) NativeCode(std::move(memory), row, exactRow, lanes, set)), pixelCost);
}

std::unique_ptr<NativeCode> compileAttempts(const PreparedStatement& statement, LaneSet set) {
  try {
    int made = 0;
    for (Attempt attempt : {Attempt::Planned, Attempt::Unplanned, Attempt::OneAtATime}) {
      if (++made < firstAttempt.load(std::memory_order_relaxed)) continue;
      std::unique_ptr<NativeCode> code;
      try {
        code = compileAttempt(statement, set, attempt);
      } catch (const Xbyak::Error&) {
        // An operand the encoder refused: an internal error, which the next attempt may avoid.
      }
      if (code != nullptr) {
        code->setAttempt(made);
        return code;
      }
    }
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

struct DeepCompile {
  const PreparedStatement* statement;
  LaneSet set;
  std::unique_ptr<NativeCode> code;
};

void* compileDeepTree(void* context) {
  auto& compile = *static_cast<DeepCompile*>(context);
  compile.code = compileAttempts(*compile.statement, compile.set);
  return nullptr;
}

}  // namespace

std::unique_ptr<NativeCode> compileNative(const PreparedStatement& statement, LaneSet set) {
  if (statement.root == nullptr || statement.symbols == nullptr || statement.frame == nullptr ||
      statement.evaluators == nullptr || statement.emittedChildren == nullptr) {
    return nullptr;
  }
  bool deep = false;
  try {
    deep = treeDepth(statement.root) > kDeepTree;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!deep) return compileAttempts(statement, set);
  DeepCompile compile{&statement, set, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kDeepTreeStack) == 0 &&
                       pthread_create(&thread, &attributes, compileDeepTree, &compile) == 0;
  pthread_attr_destroy(&attributes);
  // Without a thread (no memory for its stack) the statement cannot be compiled safely.
  if (!started) return nullptr;
  pthread_join(thread, nullptr);
  return std::move(compile.code);
}

void setFirstAttemptForTesting(int attempt) { firstAttempt = std::clamp(attempt, 1, 3); }

}  // namespace zarno::codegen_x64
