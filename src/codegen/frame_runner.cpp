#include "codegen/frame_runner.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "codegen/band_pool.h"
#include "codegen/diagnosis.h"
#include "language/random_generator.h"
#include "platform/fault_guard.h"
#include "platform/guarded_memory.h"

namespace zarno::codegen {
namespace {

constexpr size_t kRunBufferBytes = kScratchBytes + sizeof(EvalFrame);
static_assert(kRunBufferBytes == (sizeof(void*) == 8 ? 408 : 352));

// Faults of several bands of one frame are recorded one at a time, so that a program's code
// and context always come from the same fault.
std::mutex& faultRecordMutex() {
  static std::mutex mutex;
  return mutex;
}

// The frame slot of symbol `index`, when it is a variable whose slot lies inside the frame;
// else -1.
int frameSlotOf(const EvalFrame& frame, int index) {
  const auto* program = static_cast<const StatementProgram*>(frame.program);
  if (program == nullptr || program->symbols == nullptr || index < 0) return -1;
  const language::Symbol& symbol = program->symbols->entry(index);
  if (symbol.kind != language::SymbolKind::Variable || symbol.slot < 0 || symbol.slot >= kSlotsInFrame) return -1;
  return symbol.slot;
}

int frameSlotOf(const EvalFrame& frame, std::string_view name) {
  const auto* program = static_cast<const StatementProgram*>(frame.program);
  if (program == nullptr || program->symbols == nullptr) return -1;
  return frameSlotOf(frame, program->symbols->find(name));
}

bool setSlot(EvalFrame& frame, int slot, int32_t value) {
  if (slot < 0) return false;
  frame.slots[slot] = value;
  return true;
}

// Everything the guarded row loop reads, in plain data: the loop may be left by a long jump.
struct RowLoop {
  EvalFrame* frame;
#if defined(__x86_64__)
  codegen_x64::NativeRow row;
  // The statement's one-pixel code in the IA-32 order, for a row whose lane code faulted, or
  // null; set `replaying` runs the row at `y` with it, and the rows after with `row` again.
  codegen_x64::NativeRow exactRow;
  bool replaying;
#else
  RowFunction row;
#endif
  int ySlot;
  int32_t step;
  int32_t bandStart;
  int32_t bandEnd;
  bool bottomUp;
  language::RandomGenerator* random;  // the thread's pixel generator
  uint32_t randomKey;
  int64_t y;  // the row that runs, or the first one to run
};

void runRow(RowLoop& loop, int64_t y) {
  loop.y = y;
  if (loop.ySlot >= 0) loop.frame->slots[loop.ySlot] = static_cast<int32_t>(y);
  // Set at every row, not only at the band's first: a row then draws the same numbers wherever
  // the bands begin, so a seeded picture is the same with any number of bands.
  loop.random->seed(language::rowRandomState(loop.randomKey, static_cast<int32_t>(y)));
#if defined(__x86_64__)
  const codegen_x64::NativeRow row = loop.replaying ? loop.exactRow : loop.row;
  row(loop.frame, loop.random->stateAddress());
  loop.replaying = false;
#else
  loop.row(loop.frame);
#endif
}

// Rows in memory order either way, so the output pointer only moves forward. The loop bounds
// were read before the first call: the code writes slots of the frame, never its loop fields,
// but the loop does not depend on that.
void runRowLoop(void* context) {
  RowLoop& loop = *static_cast<RowLoop*>(context);
  if (loop.bottomUp) {
    for (int64_t y = loop.y; y >= loop.bandStart; y -= loop.step) runRow(loop, y);
  } else {
    for (int64_t y = loop.y; y <= int64_t{loop.bandEnd} - loop.step; y += loop.step) runRow(loop, y);
  }
}

// The buffer a frame copy runs in. With guard pages on it ends where an inaccessible page
// begins, so that code reaching past the copy faults at once; each thread keeps one for its next
// band, and a run that finds it taken (a row function that renders an image itself) maps
// another. Without them it is an array on the stack.
class RunBuffer {
 public:
  RunBuffer() {
    if (!platform::guardPagesEnabled()) return;
    block_ = std::move(spare());
    if (block_.empty()) block_ = platform::GuardedBlock::allocate(kRunBufferBytes);
    if (!block_.empty()) std::memset(block_.data(), 0, kRunBufferBytes);
  }
  RunBuffer(const RunBuffer&) = delete;
  RunBuffer& operator=(const RunBuffer&) = delete;
  ~RunBuffer() {
    if (!block_.empty() && spare().empty()) spare() = std::move(block_);
  }
  // Null when guard pages are on and no pages could be had.
  uint8_t* data() { return platform::guardPagesEnabled() ? block_.data() : bytes_.data(); }

 private:
  static platform::GuardedBlock& spare() {
    static thread_local platform::GuardedBlock block;
    return block;
  }
  platform::GuardedBlock block_;
  alignas(16) std::array<uint8_t, kRunBufferBytes> bytes_{};
};

bool prepareToRun(StatementProgram& program) {
#if defined(__x86_64__)
  return program.native->prepareToRun();
#else
  return program.code->prepareToRun();
#endif
}

bool isDivisionFault(uint32_t code) {
  return code == platform::kIntegerDivideByZero || code == platform::kIntegerOverflow;
}

}  // namespace

void fillFrame(EvalFrame& frame, StatementProgram& program, uint8_t* image, int32_t width, int32_t height,
               int32_t step, bool bottomUp, int32_t t, int32_t T, int32_t xm, int32_t ym, int32_t channel,
               const SourceImageRecord* source, const LookupTablePair* tables, const uint8_t* previousPixels) {
  frame.output = image;
  frame.image = image;
  frame.previousPixels = previousPixels;
  frame.width = width;
  frame.height = height;
  frame.step = step;
  frame.halfWidth = width / 2;
  frame.halfHeight = height / 2;
  frame.stride = step >= 1 ? (width / step + 3) / 4 * 4 : 0;
  frame.channel = channel;
  if (source != nullptr) frame.sourceImage = *source;
  frame.bottomUp = bottomUp ? 1 : 0;
  frame.program = &program;
  setBand(frame, 0, height);
  using language::PredefinedVariable;
  setVariable(frame, PredefinedVariable::UpperX, width);
  setVariable(frame, PredefinedVariable::UpperY, height);
  setVariable(frame, PredefinedVariable::LowerX, 0);
  setVariable(frame, PredefinedVariable::LowerY, 0);
  setVariable(frame, PredefinedVariable::LowerT, t);
  setVariable(frame, PredefinedVariable::UpperT, T);
  setVariable(frame, PredefinedVariable::Xm, xm);
  setVariable(frame, PredefinedVariable::Ym, ym);
  if (tables != nullptr) {
    frame.radTable = tables->rad;
    frame.thetaTable = tables->theta;
  }
}

void setBand(EvalFrame& frame, int32_t start, int32_t end) {
  frame.bandStart = start;
  frame.bandEnd = end;
  int32_t row = 0;
  if (frame.step >= 1) row = frame.bottomUp != 0 ? (frame.height - end) / frame.step : start / frame.step;
  frame.output = frame.image + row * frame.stride;
}

bool setVariable(EvalFrame& frame, std::string_view name, int32_t value) {
  return setSlot(frame, frameSlotOf(frame, name), value);
}

bool setVariable(EvalFrame& frame, language::PredefinedVariable variable, int32_t value) {
  return setSlot(frame, frameSlotOf(frame, language::symbolIndex(variable)), value);
}

void runRows(const EvalFrame& frame) {
  // The copy that runs, with the slots that wrap below the frame in front of it.
  RunBuffer buffer;
  if (buffer.data() == nullptr) return;
  EvalFrame* copy = new (buffer.data() + kScratchBytes) EvalFrame(frame);
  auto* program = static_cast<StatementProgram*>(frame.program);
  if (program == nullptr || !program->runs() || !prepareToRun(*program)) return;
  // A row always writes at least one 4-byte word, which a stride of 0 has no room for.
  if (frame.step < 1 || frame.width < frame.step) return;

  const uint32_t randomKey =
      language::passRandomKey(language::randomSeed(), program->passCount, frame.channel, frame.height);
  RowLoop loop{};
  loop.frame = copy;
#if defined(__x86_64__)
  loop.row = program->native->row();
  loop.exactRow = program->native->exactRow();
  loop.replaying = false;
#else
  loop.row = program->code->entry();
#endif
  loop.ySlot = frameSlotOf(frame, language::symbolIndex(language::PredefinedVariable::LowerY));
  loop.step = frame.step;
  loop.bandStart = frame.bandStart;
  loop.bandEnd = frame.bandEnd;
  loop.bottomUp = frame.bottomUp != 0;
  loop.random = &language::pixelRandom();
  loop.randomKey = randomKey;
  loop.y = loop.bottomUp ? int64_t{frame.bandEnd} - frame.step : frame.bandStart;
  platform::FaultRecord fault;
  for (;;) {
    if (runGuarded(runRowLoop, &loop, fault)) return;
#if defined(__x86_64__)
    // The lanes of one iteration run side by side, so a fault in them does not say which pixel
    // met it first, nor what the IA-32 code would have written of the row before it: the row
    // runs again one pixel at a time, in the IA-32 order, from its start.
    if (!loop.replaying && loop.exactRow != nullptr) {
      loop.replaying = true;
      continue;
    }
#endif
    break;
  }
  if (isDivisionFault(fault.code)) return;
  std::lock_guard lock(faultRecordMutex());
  program->faultCode = fault.code;
  program->faultContext = fault.registers;
}

bool runImage(StatementProgram& program, const EvalFrame& frame, bool forceThreads, int maxBands) {
  if (program.faultCode != 0) return false;  // a faulted statement never runs again
  ++program.passCount;  // a new pass draws new numbers from `rand`
  // Made executable here rather than by the first band to start.
  if (program.runs()) prepareToRun(program);
  const int n = frame.step >= 1
                    ? std::min(bandCount(frame.width / frame.step, frame.height / frame.step, forceThreads, program.pixelCost), maxBands)
                    : 1;
  if (n <= 1) {
    runRows(frame);
  } else {
    runInBands(frame, n);
  }
  if (program.faultCode != 0) writeDiagnosis(program);
  return true;
}

}  // namespace zarno::codegen
