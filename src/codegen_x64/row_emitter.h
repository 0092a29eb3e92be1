#pragma once
// Emits one row function of a prepared statement as x86-64 vector code: `lanes` pixels side
// by side (or one at a time, lanes 1), the values that do not depend on x computed before the
// loop and those that grow with x carried across it (statement_facts.h).

#include <xbyak/xbyak.h>

#include <array>
#include <cstdint>
#include <vector>

#include "codegen_x64/lane_set.h"
#include "codegen_x64/native_compiler.h"
#include "codegen_x64/statement_facts.h"

namespace zarno::codegen_x64 {

// Vector constants the row functions of one compilation read, each in all lanes of a register's
// width, placed after the code.
class ConstantPool {
 public:
  using Lanes = std::array<uint32_t, 8>;
  explicit ConstantPool(int widthBytes) : width_(widthBytes) {}
  // The byte offset of the constant from the pool's start.
  int32_t offsetOf(const Lanes& lanes);
  int32_t offsetOf(uint32_t everyLane) { return offsetOf(Lanes{everyLane, everyLane, everyLane, everyLane,
                                                                everyLane, everyLane, everyLane, everyLane}); }
  // Emits the pool at `label`, aligned to the register width.
  void emit(Xbyak::CodeGenerator& a, Xbyak::Label& label) const;

 private:
  int width_;
  std::vector<Lanes> entries_;
};

// Which values the loop of a row function keeps in registers: a first emission of the function
// counts how often the loop reads each home and each constant, and the second keeps the most
// read ones in registers for the whole loop. Homes are named by their handles, which both
// emissions make in the same order.
struct RegisterPlan {
  std::vector<int> homes;
  std::vector<uint32_t> constants;  // constants used in every lane alike
  // Counted by the first emission.
  std::vector<int> homeReads;                            // by handle
  std::vector<std::pair<uint32_t, int>> constantReads;  // value, reads
  int peakTemporaries = 0;  // the most registers the loop's own values took at once
};

// The plan for the counts of a first emission: the most read homes and constants, in as many
// registers as the loop's own values leave free.
RegisterPlan planRegisters(const RegisterPlan& counts);

// A vector operand: a register or memory, as a value's handle names one or the other. Xbyak's
// instructions take either through their common base class.
class VectorOperand {
 public:
  VectorOperand(const Xbyak::Xmm& reg) : reg_(reg), mem_(Xbyak::util::ptr[Xbyak::util::rsp]), isMem_(false) {}
  VectorOperand(const Xbyak::Address& mem) : reg_(0), mem_(mem), isMem_(true) {}
  operator const Xbyak::Operand&() const {
    if (isMem_) return mem_;
    return reg_;
  }
  bool isMem() const { return isMem_; }
  const Xbyak::Xmm& reg() const { return reg_; }

 private:
  Xbyak::Xmm reg_;
  Xbyak::Address mem_;
  bool isMem_;
};

// The element-wise operations of the lanes, each an SSE2 and an AVX2 instruction (some AVX2
// only: SSE2 code computes them otherwise).
enum class VectorOp : uint8_t {
  Add, Subtract, And, AndNot, Or, Xor, Equal, Greater,
  MultiplyLow,   // AVX2: VPMULLD
  MultiplyEven,  // PMULUDQ: the 64-bit products of the even lanes
  UnpackLow, Maximum, Minimum,
  ShiftLeft, ShiftRight, ShiftRightSigned,  // by an immediate count
  ShiftLeftByLane, ShiftRightByLane,        // AVX2: by each lane's count
};

class RowEmitter {
 public:
  // With `plan` null the emitter counts the loop's reads into `counts` (when given) and keeps
  // nothing in registers.
  RowEmitter(Xbyak::CodeGenerator& a, const PreparedStatement& statement, const StatementFacts& facts,
             LaneSet set, int lanes, ConstantPool& pool, const Xbyak::Label& poolLabel, const Xbyak::Label& trap,
             const RegisterPlan* plan = nullptr, RegisterPlan* counts = nullptr);

  // One row function, from the assembler's position on; false when the statement holds
  // something this back end has no code for (an internal error).
  bool emitFunction();
  // Of the function just emitted: the bytes of its loop, and the calls of evaluators one
  // iteration makes.
  size_t loopBytes() const { return loopBytes_; }
  int callsPerIteration() const { return callsPerIteration_; }

 private:
  // A value the emitted code holds: in a vector register or a stack slot it owns (a temporary,
  // used once), in a home (a stack slot that lives for the whole function: an invariant, a
  // variable, a carried value) or in the constant pool.
  struct Val {
    // HomeReg: a home kept in a register through the loop (its slot holds the same value
    // until the loop begins).
    enum Kind { Reg, Slot, Home, HomeReg, Const } kind;
    int reg = -1;
    int32_t offset = 0;
    bool owned = false;
    bool live = true;
  };
  using H = int;  // a value handle

  // -- values and registers --
  H constant(uint32_t everyLane);
  H constantLanes(const ConstantPool::Lanes& lanes);
  H newReg();
  H home(int32_t offset);
  H laneResult(int32_t offset);
  H toReg(H h);
  H own(H h);
  H toMemory(H h);
  void release(H h);
  void spill(H h);
  void spillAll();
  int takeRegister();
  int32_t allocateSlot();
  void freeSlot(int32_t offset);
  VectorOperand operand(H h);
  Xbyak::Address laneMem(H h, int lane) const;
  bool isReg(H h) const;
  int regOf(H h) const;

  // -- instructions --
  // Register r at the lane set's width: XMM r or YMM r.
  Xbyak::Xmm vec(int r) const;
  Xbyak::Address stack(int32_t offset, uint32_t size) const;
  Xbyak::Address pool(int32_t offset, uint32_t size) const;
  void load(int r, const VectorOperand& source);
  void storeTo(const Xbyak::Address& destination, int r);
  void vectorOp(VectorOp op, const Xbyak::Xmm& d, const Xbyak::Xmm& a, const Xbyak::Operand& s);
  void shiftOp(VectorOp op, const Xbyak::Xmm& d, const Xbyak::Xmm& a, int count);
  H binary(VectorOp op, H a, H b, bool commutative);
  H shiftImmediate(VectorOp op, H a, int count);
  H shuffle(H a, int imm);
  H add(H a, H b);
  H subtract(H a, H b);
  H multiply(H a, H b);
  H andMask(H a, H b);
  H andNot(H mask, H b);  // ~mask & b
  H orMask(H a, H b);
  H xorMask(H a, H b);
  H equal(H a, H b);
  H greater(H a, H b);
  H select(H mask, H ifSet, H ifClear);  // per lane: mask ? ifSet : ifClear
  H isZero(H a);
  H broadcastLane0(H a);
  H broadcastFrameField(int32_t offset);
  H divideLanes(H dividend, H divisor, bool remainder, bool mayTrap);
  H unsignedSquareRoot(H value);
  H viaDouble(H a, H b, int operation);
  H byteTable(H index, const uint8_t* table, bool soundArray, int scale, int extra);
  H intTable(H index, const int32_t* table);
  H lookupLanes(H index, const void* base, int scale, bool words);
  H clampByte(H a);
  H absolute(H a);
  void trapIfAny(H mask);
  int laneBits() const { return (1 << logicalLanes()) - 1; }
  int logicalLanes() const { return prologue_ ? 1 : lanes_; }

  // -- nodes --
  H emit(const language::ExprNode* node);
  H emitNode(const language::ExprNode* node);
  H emitChild(const language::ExprNode* node, int index) { return emit(node->child[index]); }
  void emitPair(const language::ExprNode* node, H& a, H& b);
  H emitCall(const language::ExprNode* node);
  H emitInlineCall(const language::ExprNode* node, std::vector<H>& args);
  H emitConditional(const language::ExprNode* node);
  H emitLogical(const language::ExprNode* node, bool isAnd);
  H emitSourcePixel(const language::ExprNode* node);
  H emitPreviousPixel(const language::ExprNode* node);
  struct RowPart {
    H valid = -1;   // all ones where the row coordinate lies in the picture
    H offset = -1;  // of the row in the picture's memory
  };
  RowPart pictureRow(const language::ExprNode* node, H b);
  RowPart rowPartOf(const language::ExprNode* node, H b);
  H divideByStep(H v);
  H emitRotation(const language::ExprNode* node, std::vector<H>& args, bool yRotation);
  H emitTheta(H x, H y);
  H emitRad(H x, H y);
  H emitRand(H v);
  H emitEvaluatorCall(int builtin, const std::vector<H>& args, bool passX);
  H loadBytes(H valid, H offset, int32_t baseField, H last);
  H minimum(H a, H b);
  H divideBy128(H v);
  H combined(H a, H b, bool subtraction);
  H broadcastGp(const Xbyak::Reg32& value);
  H toMemoryHome(H value);
  void prepareFrameHomes(const language::ExprNode* node);
  void keepHomesInRegisters();
  H homeOf(const language::ExprNode* hoistedNode) const;
  H variable(const language::ExprNode* node);
  H declare(const language::ExprNode* node, H value);
  void hoist(const language::ExprNode* node);
  bool affineParts(const language::ExprNode* node, H& a, H& b);
  bool collectArguments(const language::ExprNode* call, std::vector<const language::ExprNode*>& arguments) const;

  // -- the function --
  void emitPrologue();
  void emitLoop();
  void storePixels(H value);

  Xbyak::CodeGenerator& a_;
  const PreparedStatement& statement_;
  const StatementFacts& facts_;
  const bool avx_;
  const int width_;  // bytes per vector register
  const int lanes_;
  ConstantPool& pool_;
  const Xbyak::Label& poolLabel_;
  const Xbyak::Label& trap_;
  bool failed_ = false;
  bool prologue_ = false;

  std::vector<Val> vals_;
  std::array<H, 16> regOwner_{};
  uint32_t pinned_ = 0;  // registers the instruction being built reads: never spilled meanwhile
  std::vector<int32_t> freeSlots_;
  int32_t localBytes_ = 0;
  int32_t groupSlot_ = 0;  // the four bytes of a pixel group (one pixel at a time)
  int32_t maskSlot_ = -1;  // the lanes of this iteration (AVX2's last iteration may hold 4)

  H active_ = -1;          // the mask of the lanes that reach the code being emitted
  bool activeAll_ = true;  // whether that is every lane of the iteration, known at compile time
  H xHome_ = -1;
  H xStep_ = -1;
  std::vector<std::pair<H, H>> carried_;  // home, increment
  std::vector<std::pair<const language::ExprNode*, H>> hoisted_;
  std::vector<std::pair<int, H>> variableHomes_;  // symbol, home
  std::vector<std::pair<int, H>> sharedHomes_;    // slot, home
  std::vector<std::pair<int32_t, H>> fieldHomes_; // frame offset, broadcast home
  std::vector<std::pair<const language::ExprNode*, RowPart>> rowParts_;  // hoisted row parts
  // Values derived from frame fields, for the picture reads.
  struct FrameHomes {
    H sourceLast = -1;       // the source picture's size less 4
    H previousPresent = -1;  // all ones when there is a previous picture
    H previousLast = -1;     // its size less 4
    H lastRow = -1;          // height − step
    H lastColumn = -1;       // width − step
    H stepLess1 = -1;
    H rowFlip = -1;          // all ones for a bottom-up picture
    H rowBase = -1;          // height − step bottom-up, step − 1 top-down
  } frameHomes_;
  const RegisterPlan* plan_;
  RegisterPlan* counts_;
  bool inLoop_ = false;
  std::vector<std::pair<uint32_t, int>> constantRegisters_;  // value, register
  uint32_t homeRegisters_ = 0;  // registers that hold homes through the loop
  bool xRead_ = false;         // whether the loop reads x (else it need not advance it)
  size_t loopBytes_ = 0;
  int callsPerIteration_ = 0;
  size_t localPatch_ = 0;  // the immediates that receive the locals' size
  size_t zeroPatch_ = 0;
};

}  // namespace zarno::codegen_x64
