#include "codegen_x64/row_emitter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codegen_x64/gather_tables.h"
#include "language/lookup_tables.h"
#include "language/node_kind_info.h"
#include "signals/sound_arrays.h"

namespace zarno::codegen_x64 {

using namespace Xbyak::util;
using Xbyak::Address;
using Xbyak::Label;
using Xbyak::Xmm;
using Xbyak::Ymm;
using language::Builtin;
using language::ExprNode;
using language::NodeKind;

namespace {

constexpr int kRegisters = 16;
constexpr uint32_t kMostNegative = 0x80000000u;

// General registers of a row function: the frame copy, the random state, the output row, the
// pixel index and the pixel count are kept in callee-saved registers across calls.
const Xbyak::Reg64 kFrame = rbx;
const Xbyak::Reg64 kRandom = r12;
const Xbyak::Reg64 kOutput = r13;
const Xbyak::Reg64 kIndex = r14;
const Xbyak::Reg64 kCount = r15;

bool isNumber(const ExprNode* node) {
  return node != nullptr && (node->kind == NodeKind::Number || node->kind == NodeKind::FoldedConstant);
}

int toKind(NodeKind kind) { return language::toInt(kind); }

}  // namespace

// ---- the constant pool -------------------------------------------------------------------

int32_t ConstantPool::offsetOf(const Lanes& lanes) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (std::equal(lanes.begin(), lanes.begin() + width_ / 4, entries_[i].begin())) return static_cast<int32_t>(i) * width_;
  }
  entries_.push_back(lanes);
  return static_cast<int32_t>(entries_.size() - 1) * width_;
}

void ConstantPool::emit(Xbyak::CodeGenerator& a, Label& label) const {
  a.align(32, false);
  a.L(label);
  for (const Lanes& lanes : entries_) {
    for (int i = 0; i < width_ / 4; ++i) a.dd(lanes[static_cast<size_t>(i)]);
  }
}

RegisterPlan planRegisters(const RegisterPlan& counts) {
  // Registers for homes and constants: at most 8, and never so many that the loop's own values
  // would go to the stack for want of them.
  const int budget = std::clamp(kRegisters - std::max(counts.peakTemporaries, 5) - 1, 0, 8);
  struct Candidate {
    int reads;
    bool home;
    int handle;
    uint32_t value;
  };
  std::vector<Candidate> candidates;
  for (size_t h = 0; h < counts.homeReads.size(); ++h) {
    if (counts.homeReads[h] > 0) candidates.push_back({counts.homeReads[h], true, static_cast<int>(h), 0});
  }
  for (const auto& [value, reads] : counts.constantReads) candidates.push_back({reads, false, -1, value});
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.reads > b.reads; });
  RegisterPlan plan;
  for (const Candidate& c : candidates) {
    if (static_cast<int>(plan.homes.size() + plan.constants.size()) >= budget) break;
    if (c.home) {
      plan.homes.push_back(c.handle);
    } else {
      plan.constants.push_back(c.value);
    }
  }
  return plan;
}

// ---- values ------------------------------------------------------------------------------

RowEmitter::RowEmitter(Xbyak::CodeGenerator& a, const PreparedStatement& statement, const StatementFacts& facts,
                       LaneSet set, int lanes, ConstantPool& pool, const Label& poolLabel, const Label& trap,
                       const RegisterPlan* plan, RegisterPlan* counts)
    : a_(a),
      statement_(statement),
      facts_(facts),
      avx_(set == LaneSet::Avx2),
      width_(set == LaneSet::Avx2 ? 32 : 16),
      lanes_(lanes),
      pool_(pool),
      poolLabel_(poolLabel),
      trap_(trap),
      plan_(plan),
      counts_(counts) {
  regOwner_.fill(-1);
}

RowEmitter::H RowEmitter::constant(uint32_t everyLane) {
  if (inLoop_) {
    for (const auto& [value, r] : constantRegisters_) {
      if (value == everyLane) {
        vals_.push_back({Val::HomeReg, r, 0, false, true});
        return static_cast<H>(vals_.size() - 1);
      }
    }
    if (counts_ != nullptr) {
      bool found = false;
      for (auto& [value, reads] : counts_->constantReads) {
        if (value == everyLane) {
          ++reads;
          found = true;
        }
      }
      if (!found) counts_->constantReads.emplace_back(everyLane, 1);
    }
  }
  vals_.push_back({Val::Const, -1, pool_.offsetOf(everyLane), false, true});
  return static_cast<H>(vals_.size() - 1);
}

RowEmitter::H RowEmitter::constantLanes(const ConstantPool::Lanes& lanes) {
  vals_.push_back({Val::Const, -1, pool_.offsetOf(lanes), false, true});
  return static_cast<H>(vals_.size() - 1);
}

// The result of code that ran lane by lane, in the stack slot `offset`. Before the loop only
// lane 0 is computed; the value is the same in every lane, as everything there is.
RowEmitter::H RowEmitter::laneResult(int32_t offset) {
  vals_.push_back({Val::Slot, -1, offset, true, true});
  const H h = static_cast<H>(vals_.size() - 1);
  return prologue_ ? broadcastLane0(h) : h;
}

RowEmitter::H RowEmitter::home(int32_t offset) {
  vals_.push_back({Val::Home, -1, offset, false, true});
  return static_cast<H>(vals_.size() - 1);
}

int RowEmitter::takeRegister() {
  const uint32_t unavailable = pinned_ | homeRegisters_;
  for (int r = 0; r < kRegisters; ++r) {
    if (regOwner_[r] < 0 && (unavailable & (1u << r)) == 0) return r;
  }
  // All taken: the oldest temporary that is not an operand of the instruction being built
  // goes to the stack.
  int victim = -1;
  for (int r = 0; r < kRegisters; ++r) {
    if ((unavailable & (1u << r)) != 0 || regOwner_[r] < 0) continue;
    if (victim < 0 || regOwner_[r] < regOwner_[victim]) victim = r;
  }
  if (victim < 0) {
    failed_ = true;
    return 0;
  }
  spill(regOwner_[victim]);
  return victim;
}

RowEmitter::H RowEmitter::newReg() {
  const int r = takeRegister();
  vals_.push_back({Val::Reg, r, 0, true, true});
  const H h = static_cast<H>(vals_.size() - 1);
  regOwner_[r] = h;
  pinned_ |= 1u << r;
  if (inLoop_ && counts_ != nullptr) {
    const int live = static_cast<int>(std::count_if(regOwner_.begin(), regOwner_.end(), [](H o) { return o >= 0; }));
    counts_->peakTemporaries = std::max(counts_->peakTemporaries, live);
  }
  return h;
}

int32_t RowEmitter::allocateSlot() {
  if (!freeSlots_.empty()) {
    const int32_t offset = freeSlots_.back();
    freeSlots_.pop_back();
    return offset;
  }
  const int32_t offset = localBytes_;
  localBytes_ += width_;
  return offset;
}

void RowEmitter::freeSlot(int32_t offset) { freeSlots_.push_back(offset); }

bool RowEmitter::isReg(H h) const { return vals_[h].kind == Val::Reg; }
int RowEmitter::regOf(H h) const { return vals_[h].reg; }

Xmm RowEmitter::vec(int r) const {
  if (avx_) return Ymm(r);
  return Xmm(r);
}

namespace {

// A memory operand of `size` bytes (1, 2, 4, 8, 16 or 32).
template <typename Location>
Address sized(const Location& location, uint32_t size) {
  switch (size) {
    case 1: return byte[location];
    case 2: return word[location];
    case 4: return dword[location];
    case 8: return qword[location];
    case 16: return xword[location];
    default: return yword[location];
  }
}

}  // namespace

Address RowEmitter::stack(int32_t offset, uint32_t size) const { return sized(rsp + offset, size); }

Address RowEmitter::pool(int32_t offset, uint32_t size) const { return sized(rip + poolLabel_ + offset, size); }

VectorOperand RowEmitter::operand(H h) {
  const Val& v = vals_[h];
  if (inLoop_ && counts_ != nullptr && v.kind == Val::Home) {
    if (counts_->homeReads.size() <= static_cast<size_t>(h)) counts_->homeReads.resize(static_cast<size_t>(h) + 1, 0);
    ++counts_->homeReads[static_cast<size_t>(h)];
  }
  switch (v.kind) {
    case Val::Reg:
    case Val::HomeReg: return VectorOperand(vec(v.reg));
    case Val::Slot:
    case Val::Home: return VectorOperand(stack(v.offset, static_cast<uint32_t>(width_)));
    case Val::Const: return VectorOperand(pool(v.offset, static_cast<uint32_t>(width_)));
  }
  return VectorOperand(vec(0));
}

Address RowEmitter::laneMem(H h, int lane) const {
  const Val& v = vals_[h];
  if (v.kind == Val::Const) return pool(v.offset + 4 * lane, 4);
  // (A HomeReg goes through toMemory first: its slot may be behind its register.)
  return dword[rsp + v.offset + 4 * lane];
}

void RowEmitter::load(int r, const VectorOperand& source) {
  if (!source.isMem() && source.reg().getIdx() == r) return;
  if (avx_) {
    a_.vmovdqa(vec(r), source);
  } else {
    a_.movdqa(vec(r), source);
  }
}

void RowEmitter::storeTo(const Address& destination, int r) {
  if (avx_) {
    a_.vmovdqa(destination, vec(r));
  } else {
    a_.movdqa(destination, vec(r));
  }
}

// The vector instruction of `op`: d = d op s with SSE2, d = a op s with AVX2.
void RowEmitter::vectorOp(VectorOp op, const Xmm& d, const Xmm& a, const Xbyak::Operand& s) {
  if (!avx_) {
    switch (op) {
      case VectorOp::Add: a_.paddd(d, s); return;
      case VectorOp::Subtract: a_.psubd(d, s); return;
      case VectorOp::And: a_.pand(d, s); return;
      case VectorOp::AndNot: a_.pandn(d, s); return;
      case VectorOp::Or: a_.por(d, s); return;
      case VectorOp::Xor: a_.pxor(d, s); return;
      case VectorOp::Equal: a_.pcmpeqd(d, s); return;
      case VectorOp::Greater: a_.pcmpgtd(d, s); return;
      case VectorOp::MultiplyEven: a_.pmuludq(d, s); return;
      case VectorOp::UnpackLow: a_.punpckldq(d, s); return;
      default: break;  // AVX2 only
    }
    failed_ = true;
    return;
  }
  switch (op) {
    case VectorOp::Add: a_.vpaddd(d, a, s); return;
    case VectorOp::Subtract: a_.vpsubd(d, a, s); return;
    case VectorOp::And: a_.vpand(d, a, s); return;
    case VectorOp::AndNot: a_.vpandn(d, a, s); return;
    case VectorOp::Or: a_.vpor(d, a, s); return;
    case VectorOp::Xor: a_.vpxor(d, a, s); return;
    case VectorOp::Equal: a_.vpcmpeqd(d, a, s); return;
    case VectorOp::Greater: a_.vpcmpgtd(d, a, s); return;
    case VectorOp::MultiplyLow: a_.vpmulld(d, a, s); return;
    case VectorOp::MultiplyEven: a_.vpmuludq(d, a, s); return;
    case VectorOp::UnpackLow: a_.vpunpckldq(d, a, s); return;
    case VectorOp::Maximum: a_.vpmaxsd(d, a, s); return;
    case VectorOp::Minimum: a_.vpminsd(d, a, s); return;
    case VectorOp::ShiftLeftByLane: a_.vpsllvd(d, a, s); return;
    case VectorOp::ShiftRightByLane: a_.vpsrlvd(d, a, s); return;
    default: break;
  }
  failed_ = true;
}

// The shift of `op` by `count` bits: d = d shifted with SSE2, d = a shifted with AVX2.
void RowEmitter::shiftOp(VectorOp op, const Xmm& d, const Xmm& a, int count) {
  const auto imm = static_cast<uint8_t>(count);
  switch (op) {
    case VectorOp::ShiftLeft:
      if (avx_) a_.vpslld(d, a, imm); else a_.pslld(d, imm);
      return;
    case VectorOp::ShiftRight:
      if (avx_) a_.vpsrld(d, a, imm); else a_.psrld(d, imm);
      return;
    case VectorOp::ShiftRightSigned:
      if (avx_) a_.vpsrad(d, a, imm); else a_.psrad(d, imm);
      return;
    default:
      failed_ = true;
  }
}

void RowEmitter::spill(H h) {
  Val& v = vals_[h];
  if (v.kind != Val::Reg) return;
  const int32_t offset = allocateSlot();
  storeTo(stack(offset, static_cast<uint32_t>(width_)), v.reg);
  regOwner_[v.reg] = -1;
  v.kind = Val::Slot;
  v.offset = offset;
  v.reg = -1;
}

void RowEmitter::spillAll() {
  for (int r = 0; r < kRegisters; ++r) {
    if (regOwner_[r] >= 0) spill(regOwner_[r]);
  }
}

RowEmitter::H RowEmitter::toReg(H h) {
  if (isReg(h)) {
    pinned_ |= 1u << regOf(h);
    return h;
  }
  const H r = newReg();
  load(regOf(r), operand(h));
  release(h);
  return r;
}

// A register copy of h that leaves h itself as it was. Not pinned: it is an argument of the
// helper that takes it, which pins what it reads.
RowEmitter::H RowEmitter::own(H h) {
  const uint32_t outer = pinned_;
  if (isReg(h)) pinned_ |= 1u << regOf(h);
  const H r = newReg();
  load(regOf(r), operand(h));
  pinned_ = outer;
  return r;
}

RowEmitter::H RowEmitter::toMemory(H h) {
  if (vals_[h].kind == Val::HomeReg) {
    // A copy: the home's slot is not kept up to date while its register changes.
    const int32_t offset = allocateSlot();
    storeTo(stack(offset, static_cast<uint32_t>(width_)), vals_[h].reg);
    vals_.push_back({Val::Slot, -1, offset, true, true});
    return static_cast<H>(vals_.size() - 1);
  }
  spill(h);
  return h;
}

void RowEmitter::release(H h) {
  if (h < 0) return;
  Val& v = vals_[h];
  if (!v.owned || !v.live) return;
  if (v.kind == Val::Reg) {
    regOwner_[v.reg] = -1;
    pinned_ &= ~(1u << v.reg);
  }
  if (v.kind == Val::Slot) freeSlot(v.offset);
  v.live = false;
}

// ---- instructions ------------------------------------------------------------------------

// Every helper below consumes the temporaries it is given (homes and constants stay) and
// returns a new temporary.

RowEmitter::H RowEmitter::binary(VectorOp op, H a, H b, bool commutative) {
  const uint32_t outer = pinned_;
  if (commutative && !isReg(a) && isReg(b)) std::swap(a, b);
  if (commutative && vals_[a].kind != Val::HomeReg && vals_[b].kind == Val::HomeReg && !isReg(a)) std::swap(a, b);
  if (isReg(b)) pinned_ |= 1u << regOf(b);
  if (avx_ && vals_[a].kind == Val::HomeReg) {
    // Three operands: the home stays as it is.
    H d = newReg();
    vectorOp(op, vec(regOf(d)), vec(vals_[a].reg), operand(b));
    release(b);
    pinned_ = outer;
    return d;
  }
  H d = toReg(a);
  vectorOp(op, vec(regOf(d)), vec(regOf(d)), operand(b));
  release(b);
  pinned_ = outer;
  return d;
}

RowEmitter::H RowEmitter::shiftImmediate(VectorOp op, H a, int count) {
  const uint32_t outer = pinned_;
  H d = toReg(a);
  shiftOp(op, vec(regOf(d)), vec(regOf(d)), count);
  pinned_ = outer;
  return d;
}

RowEmitter::H RowEmitter::shuffle(H a, int imm) {
  const uint32_t outer = pinned_;
  if (isReg(a)) pinned_ |= 1u << regOf(a);
  H d = newReg();
  if (avx_) {
    a_.vpshufd(vec(regOf(d)), operand(a), static_cast<uint8_t>(imm));
  } else {
    a_.pshufd(vec(regOf(d)), operand(a), static_cast<uint8_t>(imm));
  }
  release(a);
  pinned_ = outer;
  return d;
}

RowEmitter::H RowEmitter::add(H a, H b) { return binary(VectorOp::Add, a, b, true); }
RowEmitter::H RowEmitter::subtract(H a, H b) { return binary(VectorOp::Subtract, a, b, false); }
RowEmitter::H RowEmitter::andMask(H a, H b) { return binary(VectorOp::And, a, b, true); }
RowEmitter::H RowEmitter::andNot(H mask, H b) { return binary(VectorOp::AndNot, mask, b, false); }
RowEmitter::H RowEmitter::orMask(H a, H b) { return binary(VectorOp::Or, a, b, true); }
RowEmitter::H RowEmitter::xorMask(H a, H b) { return binary(VectorOp::Xor, a, b, true); }
RowEmitter::H RowEmitter::equal(H a, H b) { return binary(VectorOp::Equal, a, b, true); }
RowEmitter::H RowEmitter::greater(H a, H b) { return binary(VectorOp::Greater, a, b, false); }
RowEmitter::H RowEmitter::isZero(H a) { return equal(a, constant(0)); }

RowEmitter::H RowEmitter::multiply(H a, H b) {
  if (avx_) return binary(VectorOp::MultiplyLow, a, b, true);
  // SSE2 has no 32-bit lane multiply: the even lanes' and the odd lanes' 64-bit products, their
  // low halves interleaved again.
  const uint32_t outer = pinned_;
  if (isReg(b)) pinned_ |= 1u << regOf(b);
  H even = own(a);
  a_.pmuludq(Xmm(regOf(even)), operand(b));
  pinned_ = outer;
  H oddA = shuffle(a, 0xF5);
  H oddB = shuffle(b, 0xF5);
  H odd = binary(VectorOp::MultiplyEven, oddA, oddB, true);
  even = shuffle(even, 0x08);
  odd = shuffle(odd, 0x08);
  return binary(VectorOp::UnpackLow, even, odd, false);
}

// mask ? ifSet : ifClear, lane by lane (mask lanes are all ones or all zeros).
RowEmitter::H RowEmitter::select(H mask, H ifSet, H ifClear) {
  if (avx_) {
    const uint32_t outer = pinned_;
    H c = toReg(ifClear);
    H m = toReg(mask);
    if (isReg(ifSet)) pinned_ |= 1u << regOf(ifSet);
    H d = newReg();
    a_.vpblendvb(vec(regOf(d)), vec(regOf(c)), operand(ifSet), vec(regOf(m)));
    release(c);
    release(m);
    release(ifSet);
    pinned_ = outer;
    return d;
  }
  H set = andMask(own(mask), ifSet);
  H clear = andNot(mask, ifClear);
  return orMask(set, clear);
}

RowEmitter::H RowEmitter::broadcastLane0(H a) {
  if (!avx_) return shuffle(a, 0);
  const uint32_t outer = pinned_;
  H s = toReg(a);
  H d = newReg();
  a_.vpbroadcastd(Ymm(regOf(d)), Xmm(regOf(s)));
  release(s);
  pinned_ = outer;
  return d;
}

// A frame field's 32-bit value in every lane, loaded once in the row's prologue.
RowEmitter::H RowEmitter::broadcastFrameField(int32_t offset) {
  for (const auto& [field, h] : fieldHomes_) {
    if (field == offset) return h;
  }
  const uint32_t outer = pinned_;
  H d = newReg();
  if (avx_) {
    a_.vpbroadcastd(Ymm(regOf(d)), dword[kFrame + offset]);
  } else {
    a_.movd(Xmm(regOf(d)), dword[kFrame + offset]);
    a_.pshufd(Xmm(regOf(d)), Xmm(regOf(d)), 0);
  }
  const H h = home(allocateSlot());
  storeTo(stack(vals_[h].offset, static_cast<uint32_t>(width_)), regOf(d));
  release(d);
  pinned_ = outer;
  fieldHomes_.emplace_back(offset, h);
  return h;
}

// Jumps to the trap (a real IDIV of the most negative value by -1) when a lane that reaches the
// code has its mask bit set: the division fault of the IA-32 code, at the same operation.
void RowEmitter::trapIfAny(H mask) {
  if (!activeAll_) mask = andMask(mask, active_);
  const uint32_t outer = pinned_;
  H m = toReg(mask);
  if (avx_) {
    a_.vmovmskps(eax, vec(regOf(m)));
  } else {
    a_.movmskps(eax, vec(regOf(m)));
  }
  release(m);
  pinned_ = outer;
  a_.test(eax, laneBits());
  a_.jnz(trap_);
}

// Integer division of the lanes through doubles, which hold every 32-bit integer exactly: the
// correctly rounded quotient of two of them truncates to the integer quotient (the distance to
// the next integer, at least 1/|b|, exceeds the rounding error). A zero divisor yields the
// dividend (it divides by 1 instead); the remainder is a − q·b, which is a again for b = 0.
RowEmitter::H RowEmitter::divideLanes(H dividend, H divisor, bool remainder, bool mayTrap) {
  if (mayTrap) {
    H t = andMask(equal(own(dividend), constant(kMostNegative)), equal(own(divisor), constant(0xFFFFFFFFu)));
    trapIfAny(t);
  }
  H zero = isZero(own(divisor));
  H safe = orMask(andMask(zero, constant(1)), own(divisor));
  H q = viaDouble(own(dividend), safe, 0);
  if (!remainder) {
    release(dividend);
    release(divisor);
    return q;
  }
  return subtract(dividend, multiply(q, divisor));
}

// Lane by lane through doubles: operation 0 divides a by b and truncates, 1 takes the square
// root of a (as an unsigned number) and truncates. Only the lanes the code computes are done.
RowEmitter::H RowEmitter::viaDouble(H a, H b, int operation) {
  const uint32_t outer = pinned_;
  H ra = toReg(a);
  H rb = operation == 0 ? toReg(b) : -1;
  const int halves = logicalLanes() > (avx_ ? 4 : 2) ? 2 : 1;
  H result = -1;
  H partial[2] = {-1, -1};
  for (int half = 0; half < halves; ++half) {
    H da = newReg();
    H db = operation == 0 ? newReg() : -1;
    const Xmm va = vec(regOf(da));
    auto convert = [&](H source, H target) {
      const Xmm s = Xmm(regOf(source));
      const Xmm t = vec(regOf(target));
      if (half == 0) {
        if (avx_) {
          a_.vcvtdq2pd(t, s);
        } else {
          a_.cvtdq2pd(t, s);
        }
      } else if (avx_) {
        a_.vextracti128(Xmm(regOf(target)), Ymm(regOf(source)), 1);
        a_.vcvtdq2pd(t, Xmm(regOf(target)));
      } else {
        a_.pshufd(Xmm(regOf(target)), s, 0xEE);
        a_.cvtdq2pd(t, Xmm(regOf(target)));
      }
    };
    convert(ra, da);
    if (operation == 0) {
      convert(rb, db);
      if (avx_) {
        a_.vdivpd(va, va, Ymm(regOf(db)));
      } else {
        a_.divpd(va, Xmm(regOf(db)));
      }
    } else {
      // The lanes hold v − 2^31 (the caller flipped the top bit): add 2^31 back as a double.
      const H bias = constantLanes({0, 0x41E00000u, 0, 0x41E00000u, 0, 0x41E00000u, 0, 0x41E00000u});
      if (avx_) {
        a_.vaddpd(va, va, operand(bias));
        a_.vsqrtpd(va, va);
      } else {
        a_.addpd(va, operand(bias));
        a_.sqrtpd(va, va);
      }
    }
    if (avx_) {
      a_.vcvttpd2dq(Xmm(regOf(da)), va);
    } else {
      a_.cvttpd2dq(Xmm(regOf(da)), va);
    }
    release(db);
    partial[half] = da;
  }
  result = partial[0];
  if (halves == 2) {
    if (avx_) {
      a_.vinserti128(Ymm(regOf(result)), Ymm(regOf(result)),
                     Xmm(regOf(partial[1])), 1);
    } else {
      a_.punpcklqdq(Xmm(regOf(result)), Xmm(regOf(partial[1])));
    }
    release(partial[1]);
  }
  release(ra);
  release(rb);
  pinned_ = outer;
  return prologue_ ? broadcastLane0(result) : result;
}

// `sqrt` by the shift rule over the square-root table Q, which is the integer square root of v
// with its low 0, 8, 12, 14 or 16 bits cleared (Q[v >> k] >> m = isqrt((v >> k) << k) for the
// k and m of each range), computed exactly through doubles.
RowEmitter::H RowEmitter::unsignedSquareRoot(H value) {
  H clear = constant(0);
  struct Range {
    int shift;
    uint32_t bits;
  };
  for (const Range r : {Range{16, 0xFF}, Range{24, 0xFFF}, Range{28, 0x3FFF}, Range{30, 0xFFFF}}) {
    H below = isZero(shiftImmediate(VectorOp::ShiftRight, own(value), r.shift));
    clear = orMask(clear, andNot(below, constant(r.bits)));
  }
  H cleared = andNot(clear, value);
  return viaDouble(xorMask(cleared, constant(kMostNegative)), -1, 1);
}

// Whether AVX2 code looks tables up with VPGATHERDD (else lane by lane in registers).
constexpr bool kGatherLookups = false;

// A table lookup lane by lane, in registers: each lane's index (0..255) taken out with PEXTRW
// and the value (below 2^16: a byte, or the low half of a 32-bit entry that fits it) put in
// with PINSRW, so that no lane goes through memory. `words` loads 16 bits at base + 4 · index.
RowEmitter::H RowEmitter::lookupLanes(H index, const void* base, int scale, bool words) {
  const uint32_t outer = pinned_;
  H idx = toReg(index);
  H d = newReg();
  const int lanes = logicalLanes();
  const int low = std::min(lanes, 4);
  auto lookupHalf = [&](int indexReg, int resultReg, int count) {
    const Xmm in = Xmm(indexReg);
    const Xmm out = Xmm(resultReg);
    if (avx_) {
      a_.vpxor(out, out, out);
    } else {
      a_.pxor(out, out);
    }
    for (int k = 0; k < count; ++k) {
      if (avx_) {
        a_.vpextrw(eax, in, 2 * k);
      } else {
        a_.pextrw(eax, in, 2 * k);
      }
      const Address entry = words ? word[rdx + rax * 4] : byte[rdx + rax * scale];
      a_.movzx(eax, entry);
      if (avx_) {
        a_.vpinsrw(out, out, eax, 2 * k);
      } else {
        a_.pinsrw(out, eax, 2 * k);
      }
    }
  };
  a_.mov(rdx, reinterpret_cast<uint64_t>(base));
  if (lanes <= 4) {
    lookupHalf(regOf(idx), regOf(d), low);
  } else {
    H high = newReg();
    H highResult = newReg();
    a_.vextracti128(Xmm(regOf(high)), Ymm(regOf(idx)), 1);
    lookupHalf(regOf(idx), regOf(d), 4);
    lookupHalf(regOf(high), regOf(highResult), lanes - 4);
    a_.vinserti128(Ymm(regOf(d)), Ymm(regOf(d)),
                   Xmm(regOf(highResult)), 1);
    release(high);
    release(highResult);
  }
  release(idx);
  pinned_ = outer;
  return prologue_ ? broadcastLane0(d) : d;
}

// table[index] for byte tables; the index lanes hold 0..255 (times `scale`, plus `extra`).
// Sound arrays change between frames and are read byte by byte where the gather would read
// past them.
RowEmitter::H RowEmitter::byteTable(H index, const uint8_t* table, bool soundArray, int scale, int extra) {
  if (!(kGatherLookups && avx_ && logicalLanes() == 8)) return lookupLanes(index, table + extra, scale, false);
  const uint32_t outer = pinned_;
  // Four bytes per lane: waveform reads run forwards inside the arrays (the spectrum follows
  // them); spectrum and volume reads end at the wanted byte, so they never pass the end.
  const bool backwards = soundArray && table != &signals::soundArrays().waveform[0][0] &&
                         table != &signals::soundArrays().waveform[0][1];
  H idx = toReg(index);
  H d = newReg();
  H m = newReg();
  a_.vpcmpeqd(Ymm(regOf(m)), Ymm(regOf(m)), Ymm(regOf(m)));
  a_.mov(rdx, reinterpret_cast<uint64_t>(table + extra - (backwards ? 3 : 0)));
  a_.vpgatherdd(Ymm(regOf(d)), ptr[rdx + Ymm(regOf(idx)) * scale],
                Ymm(regOf(m)));
  release(m);
  release(idx);
  pinned_ = outer;
  if (backwards) return shiftImmediate(VectorOp::ShiftRight, d, 24);
  return andMask(d, constant(0xFF));
}

// table[index] for tables of 32-bit entries below 2^16 (exp, tan, the widened tables).
RowEmitter::H RowEmitter::intTable(H index, const int32_t* table) {
  if (!(kGatherLookups && avx_ && logicalLanes() == 8)) return lookupLanes(index, table, 4, true);
  const uint32_t outer = pinned_;
  H idx = toReg(index);
  H d = newReg();
  H m = newReg();
  a_.vpcmpeqd(Ymm(regOf(m)), Ymm(regOf(m)), Ymm(regOf(m)));
  a_.mov(rdx, reinterpret_cast<uint64_t>(table));
  a_.vpgatherdd(Ymm(regOf(d)), ptr[rdx + Ymm(regOf(idx)) * 4],
                Ymm(regOf(m)));
  release(m);
  release(idx);
  pinned_ = outer;
  return d;
}

// v limited to 0..255.
RowEmitter::H RowEmitter::clampByte(H a) {
  if (avx_) {
    H d = binary(VectorOp::Maximum, a, constant(0), true);
    return binary(VectorOp::Minimum, d, constant(255), true);
  }
  // Saturating packs to 16 bits and then to unsigned 8 bits clamp exactly; unpacking with zeros
  // widens the bytes back to 32 bits.
  const uint32_t outer = pinned_;
  H d = toReg(a);
  const Xmm x = Xmm(regOf(d));
  a_.packssdw(x, x);
  a_.packuswb(x, x);
  const H zero = constant(0);
  a_.punpcklbw(x, operand(zero));
  a_.punpcklwd(x, operand(zero));
  pinned_ = outer;
  return d;
}

// |v|, the most negative value staying itself.
RowEmitter::H RowEmitter::absolute(H a) {
  if (avx_) {
    const uint32_t outer = pinned_;
    if (isReg(a)) pinned_ |= 1u << regOf(a);
    H d = newReg();
    a_.vpabsd(vec(regOf(d)), operand(a));
    release(a);
    pinned_ = outer;
    return d;
  }
  H sign = shiftImmediate(VectorOp::ShiftRightSigned, own(a), 31);
  H flipped = xorMask(a, own(sign));
  return subtract(flipped, sign);
}

// ---- nodes -------------------------------------------------------------------------------

RowEmitter::H RowEmitter::emit(const ExprNode* node) {
  if (node == nullptr) return constant(0);
  if (facts_.of(node).hoisted) {
    const H h = homeOf(node);
    if (h >= 0) return h;
  }
  // Whatever the node's code pinned is free again once its value is made.
  const uint32_t outer = pinned_;
  H v = emitNode(node);
  pinned_ = outer;
  // A shared value is kept for the later occurrences that read it, as soon as it is computed.
  if (node->kind != NodeKind::SharedValue && node->tempSlot >= 0) {
    H target = -1;
    for (const auto& [slot, h] : sharedHomes_) {
      if (slot == node->tempSlot) target = h;
    }
    if (target < 0) {
      target = home(allocateSlot());
      sharedHomes_.emplace_back(node->tempSlot, target);
    }
    const uint32_t before = pinned_;
    v = toReg(v);
    storeTo(stack(vals_[target].offset, static_cast<uint32_t>(width_)), regOf(v));
    pinned_ = before;
  }
  return v;
}

void RowEmitter::emitPair(const ExprNode* node, H& a, H& b) {
  int order[3];
  const int count = facts_.evaluationOrder(node, order);
  if (count >= 1 && order[0] == 1) {
    b = emit(node->child[1]);
    a = emit(node->child[0]);
  } else {
    a = emit(node->child[0]);
    b = emit(node->child[1]);
  }
}

RowEmitter::H RowEmitter::variable(const ExprNode* node) {
  const int symbol = node->symbol;
  const int slot = statement_.symbols->entry(symbol).slot;
  if (slot < 0 || slot >= static_cast<int>(statement_.frame->slotOffset.size())) {
    failed_ = true;
    return constant(0);
  }
  const int32_t offset = statement_.frame->slotOffset[static_cast<size_t>(slot)];
  if (facts_.readsFrameValue(symbol)) return broadcastFrameField(offset);
  if (facts_.lanes()) {
    for (const auto& [s, h] : variableHomes_) {
      if (s == symbol) return h;
    }
    failed_ = true;  // side by side, every read follows its Declare
    return constant(0);
  }
  // One pixel at a time the slot keeps what the pixel before stored, as in the IA-32 code.
  const uint32_t outer = pinned_;
  H d = newReg();
  if (avx_) {
    a_.vmovd(Xmm(regOf(d)), dword[kFrame + offset]);
  } else {
    a_.movd(Xmm(regOf(d)), dword[kFrame + offset]);
  }
  pinned_ = outer;
  return d;
}

RowEmitter::H RowEmitter::declare(const ExprNode* node, H value) {
  const ExprNode* variableNode = node->child[0];
  if (variableNode == nullptr || variableNode->kind != NodeKind::Variable) {
    failed_ = true;
    return value;
  }
  const uint32_t outer = pinned_;
  if (facts_.lanes()) {
    H target = -1;
    for (const auto& [s, h] : variableHomes_) {
      if (s == variableNode->symbol) target = h;
    }
    if (target < 0) {
      target = home(allocateSlot());
      variableHomes_.emplace_back(variableNode->symbol, target);
    }
    H v = toReg(value);
    storeTo(stack(vals_[target].offset, static_cast<uint32_t>(width_)), regOf(v));
    pinned_ = outer;
    return v;
  }
  const int slot = statement_.symbols->entry(variableNode->symbol).slot;
  if (slot < 0 || slot >= static_cast<int>(statement_.frame->slotOffset.size())) {
    failed_ = true;
    return value;
  }
  const int32_t offset = statement_.frame->slotOffset[static_cast<size_t>(slot)];
  // The store happens for the lanes that reach it (one pixel at a time: whether it does).
  H v = toReg(value);
  H mask = activeAll_ ? -1 : toMemory(active_);
  Label skip;
  if (mask >= 0) {
    a_.cmp(laneMem(mask, 0), 0);
    a_.je(skip);
  }
  if (avx_) {
    a_.vmovd(dword[kFrame + offset], Xmm(regOf(v)));
  } else {
    a_.movd(dword[kFrame + offset], Xmm(regOf(v)));
  }
  a_.L(skip);
  pinned_ = outer;
  return v;
}

RowEmitter::H RowEmitter::emitNode(const ExprNode* node) {
  // Between nodes no instruction is being built: nothing needs to stay in its register.
  pinned_ = 0;
  H a = -1;
  H b = -1;
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant:
      return constant(static_cast<uint32_t>(node->value()));
    case NodeKind::RegisterX:
      if (!prologue_) xRead_ = true;
      return xHome_;
    case NodeKind::Variable:
      return variable(node);
    case NodeKind::SharedValue:
      for (const auto& [slot, h] : sharedHomes_) {
        if (slot == node->tempSlot) return h;
      }
      failed_ = true;
      return constant(0);

    case NodeKind::Add:
      emitPair(node, a, b);
      return add(a, b);
    case NodeKind::Subtract:
      emitPair(node, a, b);
      return subtract(a, b);
    case NodeKind::Multiply:
      emitPair(node, a, b);
      return multiply(a, b);
    case NodeKind::MultiplyBy1:
    case NodeKind::DivideBy0:
    case NodeKind::DivideBy1:
      return emit(node->child[0]);
    case NodeKind::MultiplyBy2:
      return shiftImmediate(VectorOp::ShiftLeft, emit(node->child[0]), 1);
    case NodeKind::MultiplyBy4:
      return shiftImmediate(VectorOp::ShiftLeft, emit(node->child[0]), 2);
    case NodeKind::MultiplyBy8:
      return shiftImmediate(VectorOp::ShiftLeft, emit(node->child[0]), 3);
    case NodeKind::MultiplyBy3:
    case NodeKind::MultiplyBy5:
    case NodeKind::MultiplyBy9: {
      const int shift = node->kind == NodeKind::MultiplyBy3 ? 1 : node->kind == NodeKind::MultiplyBy5 ? 2 : 3;
      a = emit(node->child[0]);
      return add(shiftImmediate(VectorOp::ShiftLeft, own(a), shift), a);
    }
    case NodeKind::DivideBy2:
      return shiftImmediate(VectorOp::ShiftRightSigned, emit(node->child[0]), 1);
    case NodeKind::DivideBy4:
      return shiftImmediate(VectorOp::ShiftRightSigned, emit(node->child[0]), 2);
    case NodeKind::DivideBy8:
      return shiftImmediate(VectorOp::ShiftRightSigned, emit(node->child[0]), 3);
    case NodeKind::DivideBy16:
      return shiftImmediate(VectorOp::ShiftRightSigned, emit(node->child[0]), 4);
    case NodeKind::Divide:
    case NodeKind::Modulo: {
      const bool remainder = node->kind == NodeKind::Modulo;
      if (isNumber(node->child[1])) {
        const int32_t divisor = node->child[1]->value();
        a = emit(node->child[0]);
        if (divisor == 0) return a;  // only % gets here: the dividend
        if (divisor == -1) {
          trapIfAny(equal(own(a), constant(kMostNegative)));
          return remainder ? (release(a), constant(0)) : subtract(constant(0), a);
        }
        return divideLanes(a, constant(static_cast<uint32_t>(divisor)), remainder, false);
      }
      emitPair(node, a, b);
      return divideLanes(a, b, remainder, true);
    }

    case NodeKind::Less:
    case NodeKind::Greater:
    case NodeKind::Equal:
    case NodeKind::LessEqual:
    case NodeKind::GreaterEqual:
    case NodeKind::NotEqual: {
      emitPair(node, a, b);
      switch (node->kind) {
        case NodeKind::Less: return andMask(greater(b, a), constant(1));
        case NodeKind::Greater: return andMask(greater(a, b), constant(1));
        case NodeKind::Equal: return andMask(equal(a, b), constant(1));
        case NodeKind::LessEqual: return add(greater(a, b), constant(1));  // -1 + 1 when greater
        case NodeKind::GreaterEqual: return add(greater(b, a), constant(1));
        default: return add(equal(a, b), constant(1));
      }
    }
    case NodeKind::LogicalAnd:
      return emitLogical(node, true);
    case NodeKind::LogicalOr:
      return emitLogical(node, false);
    case NodeKind::BitAnd:
      emitPair(node, a, b);
      return andMask(a, b);
    case NodeKind::BitOr:
      emitPair(node, a, b);
      return orMask(a, b);
    case NodeKind::BitXor:
      emitPair(node, a, b);
      return xorMask(a, b);
    case NodeKind::LogicalNot:
      return andMask(isZero(emit(node->child[0])), constant(1));
    case NodeKind::BitNot:
      return xorMask(emit(node->child[0]), constant(0xFFFFFFFFu));
    case NodeKind::Negate:
      return subtract(constant(0), emit(node->child[0]));
    case NodeKind::ShiftLeft:
    case NodeKind::ShiftRight: {
      const bool left = node->kind == NodeKind::ShiftLeft;
      if (isNumber(node->child[1])) {
        // The processor takes the count modulo 32.
        const int count = node->child[1]->value() & 31;
        a = emit(node->child[0]);
        if (count == 0) return a;
        return left ? shiftImmediate(VectorOp::ShiftLeft, a, count)
                    : shiftImmediate(VectorOp::ShiftRight, a, count);
      }
      emitPair(node, a, b);
      b = andMask(b, constant(31));
      if (avx_) return binary(left ? VectorOp::ShiftLeftByLane : VectorOp::ShiftRightByLane, a, b, false);
      if (left) {
        // a · 2^b: 2^b is the float whose exponent field is b + 127; 2^31 converts to the
        // "integer indefinite" 0x80000000, which is 2^31 as a 32-bit pattern.
        H power = add(shiftImmediate(VectorOp::ShiftLeft, b, 23), constant(0x3F800000u));
        const uint32_t outer = pinned_;
        power = toReg(power);
        a_.cvttps2dq(Xmm(regOf(power)), Xmm(regOf(power)));
        pinned_ = outer;
        return multiply(a, power);
      }
      // A logical shift by a count per lane: SSE2 shifts every lane by one count.
      a = toMemory(a);
      b = toMemory(b);
      const int32_t result = allocateSlot();
      for (int lane = 0; lane < logicalLanes(); ++lane) {
        a_.mov(eax, laneMem(a, lane));
        a_.mov(ecx, laneMem(b, lane));
        a_.shr(eax, cl);
        a_.mov(dword[rsp + result + 4 * lane], eax);
      }
      release(a);
      release(b);
      return laneResult(result);
    }

    case NodeKind::Conditional:
      return emitConditional(node);
    case NodeKind::Assign:
      return emit(node->child[1]);
    case NodeKind::Declare: {
      return declare(node, emit(node->child[1]));
    }
    case NodeKind::Sequence: {
      H v = emit(node->child[0]);
      if (node->child[1] == nullptr) return v;
      release(v);
      return emit(node->child[1]);
    }
    case NodeKind::SourcePixel:
      return emitSourcePixel(node);
    case NodeKind::PreviousPixel:
      return emitPreviousPixel(node);
    default:
      break;
  }
  if (language::kindInfo(node->kind).baseKind == NodeKind::Call) return emitCall(node);
  failed_ = true;
  return constant(0);
}

RowEmitter::H RowEmitter::emitConditional(const ExprNode* node) {
  H condition = emit(node->child[2]);
  H zero = isZero(condition);
  const bool masks = facts_.of(node->child[0]).effects || facts_.of(node->child[1]).effects;
  const H outerActive = active_;
  const bool outerAll = activeAll_;
  H thenMask = -1;
  H elseMask = -1;
  if (masks) {
    // Homes, not temporaries: every masked operation of a branch reads its branch's mask.
    thenMask = toMemoryHome(andNot(own(zero), outerActive));
    elseMask = toMemoryHome(andMask(own(zero), outerActive));
  }
  if (masks) {
    active_ = thenMask;
    activeAll_ = false;
  }
  H taken = emit(node->child[0]);
  if (masks) active_ = elseMask;
  H other = emit(node->child[1]);
  active_ = outerActive;
  activeAll_ = outerAll;
  return select(zero, other, taken);
}

RowEmitter::H RowEmitter::emitLogical(const ExprNode* node, bool isAnd) {
  H first = emit(node->child[0]);
  H zeroFirst = isZero(first);
  const H outerActive = active_;
  const bool outerAll = activeAll_;
  H mask = -1;
  if (facts_.of(node->child[1]).effects) {
    // The lanes for which the first operand does not decide.
    mask = toMemoryHome(isAnd ? andNot(own(zeroFirst), outerActive) : andMask(own(zeroFirst), outerActive));
    active_ = mask;
    activeAll_ = false;
  }
  H second = emit(node->child[1]);
  active_ = outerActive;
  activeAll_ = outerAll;
  H zeroSecond = isZero(second);
  H either = isAnd ? orMask(zeroFirst, zeroSecond) : andMask(zeroFirst, zeroSecond);
  return andNot(either, constant(1));
}

bool RowEmitter::collectArguments(const ExprNode* call, std::vector<const ExprNode*>& arguments) const {
  for (const ExprNode* a = call->child[0]; a != nullptr; a = a->child[1]) {
    if (language::kindInfo(a->kind).baseKind != NodeKind::Argument) return false;
    arguments.push_back(a->child[0]);
  }
  return true;
}

RowEmitter::H RowEmitter::emitCall(const ExprNode* node) {
  std::vector<const ExprNode*> arguments;
  if (!collectArguments(node, arguments) || arguments.empty()) {
    failed_ = true;
    return constant(0);
  }
  std::vector<H> args;
  args.reserve(arguments.size());
  for (const ExprNode* argument : arguments) args.push_back(emit(argument));
  return emitInlineCall(node, args);
}

RowEmitter::H RowEmitter::emitInlineCall(const ExprNode* node, std::vector<H>& args) {
  const GatherTables& gather = gatherTables();
  const language::LookupTables& tables = language::lookupTables();
  signals::SoundArrays& sound = signals::soundArrays();
  auto low = [this](H v) { return andMask(v, constant(0xFF)); };
  auto table = [&](H v, const std::array<uint8_t, 256>& bytes, const std::array<int32_t, 256>& words) {
    if (avx_ && logicalLanes() == 8) return intTable(low(v), words.data());
    return byteTable(low(v), bytes.data(), false, 1, 0);
  };
  const H v = args[0];
  switch (node->kind) {
    case NodeKind::CallAbs: return absolute(v);
    case NodeKind::CallCos: return table(v, tables.cosine, gather.cosine);
    case NodeKind::CallSin: return table(v, tables.sine, gather.sine);
    case NodeKind::CallAsin: return table(v, tables.asin, gather.asin);
    case NodeKind::CallAcos: return table(v, tables.acos, gather.acos);
    case NodeKind::CallDsin: return table(v, tables.dsin, gather.dsin);
    case NodeKind::CallDecay: return table(v, tables.decay, gather.decay);
    case NodeKind::CallDecay2: return table(v, tables.decay2, gather.decay2);
    case NodeKind::CallDecay3: return table(v, tables.decay3, gather.decay3);
    case NodeKind::CallTan: return intTable(low(v), gather.tan.data());
    case NodeKind::CallAtan: return table(clampByte(v), tables.atan, gather.atan);
    case NodeKind::CallExp: return intTable(clampByte(v), tables.exp.data());
    case NodeKind::CallPeg: return clampByte(v);
    case NodeKind::CallSaw: return low(shiftImmediate(VectorOp::ShiftLeft, v, 1));
    case NodeKind::CallTri: {
      // (2i) & 255, complemented (255 − it) when bit 7 of i is set.
      H upper = andMask(shiftImmediate(VectorOp::ShiftRightSigned,
                                       shiftImmediate(VectorOp::ShiftLeft, own(v), 24), 31),
                        constant(0xFF));
      return xorMask(low(shiftImmediate(VectorOp::ShiftLeft, v, 1)), upper);
    }
    case NodeKind::CallSnd:
    case NodeKind::CallSndl: return byteTable(low(v), &sound.waveform[0][0], true, 2, 0);
    case NodeKind::CallSndr: return byteTable(low(v), &sound.waveform[0][0], true, 2, 1);
    case NodeKind::CallFft: return byteTable(low(v), sound.spectrum, true, 1, 0);
    case NodeKind::CallPal1:
    case NodeKind::CallPal2: {
      std::vector<H> palArgs = {v, args.size() > 1 ? args[1] : constant(0)};
      return emitEvaluatorCall(static_cast<int>(Builtin::Pal), palArgs, true);
    }
    case NodeKind::CallRotate: {
      if (args.size() != 3) break;
      const auto builtin = static_cast<Builtin>(statement_.symbols->entry(node->symbol).builtin);
      return emitRotation(node, args, builtin == Builtin::Yrot);
    }
    case NodeKind::CallTheta:
      if (args.size() != 2) break;
      return emitTheta(args[0], args[1]);
    case NodeKind::CallRad:
      if (args.size() != 2) break;
      return emitRad(args[0], args[1]);
    case NodeKind::Call: {
      const auto builtin = static_cast<Builtin>(statement_.symbols->entry(node->symbol).builtin);
      switch (builtin) {
        case Builtin::Rand: return emitRand(v);
        case Builtin::Sqrt: return unsignedSquareRoot(v);
        case Builtin::Vol: return byteTable(low(v), sound.volume, true, 1, 0);
        default: return emitEvaluatorCall(static_cast<int>(builtin), args, false);
      }
    }
    default:
      break;
  }
  failed_ = true;
  return constant(0);
}

// The evaluator of `builtin` once per lane that reaches the call, with the lane's arguments
// (and x, for `pal`) and the frame.
RowEmitter::H RowEmitter::emitEvaluatorCall(int builtin, const std::vector<H>& args, bool passX) {
  static const Xbyak::Reg32 kArgument[] = {edi, esi, edx, ecx, r8d};
  const size_t count = args.size();
  if (count + (passX ? 1 : 0) + 1 > std::size(kArgument)) {
    failed_ = true;
    return constant(0);
  }
  std::vector<H> lanesOf;
  for (H h : args) lanesOf.push_back(toMemory(h));
  if (passX && !prologue_) xRead_ = true;
  H mask = activeAll_ ? -1 : toMemory(active_);
  // The callee may overwrite every vector register.
  spillAll();
  const int32_t result = allocateSlot();
  if (avx_) a_.vzeroupper();
  const void* evaluator = (*statement_.evaluators)[static_cast<size_t>(builtin)];
  if (inLoop_) callsPerIteration_ += logicalLanes();
  for (int lane = 0; lane < logicalLanes(); ++lane) {
    Label skip;
    if (mask >= 0) {
      a_.cmp(laneMem(mask, lane), 0);
      a_.je(skip);
    }
    size_t next = 0;
    for (H h : lanesOf) a_.mov(kArgument[next++], laneMem(h, lane));
    if (passX) a_.mov(kArgument[next++], laneMem(xHome_, lane));
    a_.mov(kArgument[next].cvt64(), kFrame);
    a_.mov(rax, reinterpret_cast<uint64_t>(evaluator));
    a_.call(rax);
    a_.mov(dword[rsp + result + 4 * lane], eax);
    a_.L(skip);
  }
  for (H h : lanesOf) release(h);
  return laneResult(result);
}

// `rand` of each lane that reaches it, in lane order, which is pixel order: the generator's
// next number (the generator of language::RandomGenerator) modulo v as an unsigned number; no
// draw when v is 0.
RowEmitter::H RowEmitter::emitRand(H v) {
  v = toMemory(v);
  H mask = activeAll_ ? -1 : toMemory(active_);
  const int32_t result = allocateSlot();
  for (int lane = 0; lane < logicalLanes(); ++lane) {
    Label skip;
    Label store;
    if (mask >= 0) {
      a_.cmp(laneMem(mask, lane), 0);
      a_.je(skip);
    }
    a_.mov(ecx, laneMem(v, lane));
    a_.xor_(eax, eax);
    a_.test(ecx, ecx);
    a_.jz(store);
    a_.imul(eax, dword[kRandom], 214013);
    a_.add(eax, 2531011);
    a_.mov(dword[kRandom], eax);
    a_.shr(eax, 16);
    a_.and_(eax, 0x7FFF);
    a_.xor_(edx, edx);
    a_.div(ecx);
    a_.mov(eax, edx);
    a_.L(store);
    a_.mov(dword[rsp + result + 4 * lane], eax);
    a_.L(skip);
  }
  release(v);
  return laneResult(result);
}

// [a, b]: the source picture's byte at bits + stride · (height − 1 − b) + a, 0 outside it.
// The row part of a picture read at row coordinate b: whether b lies in the picture, and the
// offset of its row; computed once per row (hoist) when b does not depend on x.
RowEmitter::RowPart RowEmitter::pictureRow(const ExprNode* node, H b) {
  const FrameLayout& f = *statement_.frame;
  RowPart part;
  if (node->kind == NodeKind::SourcePixel) {
    const H height = broadcastFrameField(f.sourceHeight);
    part.valid = andNot(shiftImmediate(VectorOp::ShiftRightSigned, own(b), 31), greater(height, own(b)));
    part.offset = multiply(subtract(subtract(height, b), constant(1)), broadcastFrameField(f.sourceStride));
    return part;
  }
  const H height = broadcastFrameField(f.height);
  part.valid = andMask(andNot(shiftImmediate(VectorOp::ShiftRightSigned, own(b), 31), greater(height, own(b))),
                       frameHomes_.previousPresent);
  // Rows counted from the top: bottom-up, (height − step − b) / step; top-down, ceil(b / step).
  H rowCoordinate = minimum(b, frameHomes_.lastRow);
  H row = add(subtract(xorMask(rowCoordinate, frameHomes_.rowFlip), frameHomes_.rowFlip), frameHomes_.rowBase);
  row = divideByStep(row);
  part.offset = multiply(row, broadcastFrameField(f.stride));
  return part;
}

// v / step for the non-negative lanes of v, through doubles; nothing at all at block size 1,
// which the code tests at run time. Before the loop there is no such test (the row part is
// computed once): the division is made.
RowEmitter::H RowEmitter::divideByStep(H v) {
  const FrameLayout& f = *statement_.frame;
  const H step = broadcastFrameField(f.step);
  if (prologue_) return viaDouble(v, step, 0);
  const uint32_t outer = pinned_;
  // The division's registers come from those free, so that both ways through the branch
  // leave every value where it was; with too few free, everything goes to the stack first.
  v = toReg(v);
  int free = 0;
  for (int r = 0; r < kRegisters; ++r) free += regOwner_[r] < 0 && ((homeRegisters_ | pinned_) & (1u << r)) == 0;
  if (free < 8) {
    v = toMemory(v);
    spillAll();
  }
  Label unitStep;
  a_.cmp(dword[kFrame + f.step], 1);
  a_.je(unitStep);
  H q = viaDouble(own(v), step, 0);
  if (isReg(v)) {
    load(regOf(v), vec(regOf(q)));
  } else {
    storeTo(stack(vals_[v].offset, static_cast<uint32_t>(width_)), regOf(q));
  }
  release(q);
  a_.L(unitStep);
  pinned_ = outer;
  return v;
}

RowEmitter::RowPart RowEmitter::rowPartOf(const ExprNode* node, H b) {
  for (const auto& [n, part] : rowParts_) {
    if (n == node) {
      release(b);
      return part;
    }
  }
  return pictureRow(node, b);
}

// [a, b]: the source picture's byte at bits + stride · (height − 1 − b) + a, 0 outside it.
RowEmitter::H RowEmitter::emitSourcePixel(const ExprNode* node) {
  H a = -1;
  H b = -1;
  emitPair(node, a, b);
  const FrameLayout& f = *statement_.frame;
  const RowPart row = rowPartOf(node, b);
  H inA = andNot(shiftImmediate(VectorOp::ShiftRightSigned, own(a), 31), greater(broadcastFrameField(f.sourceWidth), own(a)));
  H valid = andMask(inA, row.valid);
  if (!activeAll_) valid = andMask(valid, active_);
  H offset = add(row.offset, a);
  return loadBytes(valid, offset, f.sourceBits, frameHomes_.sourceLast);
}

// Bytes at the frame's picture pointer at `baseField` plus each lane's offset, for the lanes of
// `valid`, 0 for the others: lane by lane, the offsets read back from a stack copy and the bytes
// put into the result with PINSRW, each load made only for a valid lane (the others may point
// anywhere). `last` (the picture's size less 4) is for a gathering variant and unused here.
RowEmitter::H RowEmitter::loadBytes(H valid, H offset, int32_t baseField, H last) {
  (void)last;
  const uint32_t outer = pinned_;
  offset = toMemory(offset);
  H mask = toReg(valid);
  if (avx_) {
    a_.vmovmskps(r8d, vec(regOf(mask)));
  } else {
    a_.movmskps(r8d, vec(regOf(mask)));
  }
  release(mask);
  H d = newReg();
  const int lanes = logicalLanes();
  a_.mov(rdx, qword[kFrame + baseField]);
  auto half = [&](int resultReg, int first, int count) {
    const Xmm out = Xmm(resultReg);
    if (avx_) {
      a_.vpxor(out, out, out);
    } else {
      a_.pxor(out, out);
    }
    for (int k = 0; k < count; ++k) {
      Label skip;
      a_.test(r8d, 1 << (first + k));
      a_.jz(skip);
      a_.mov(ecx, laneMem(offset, first + k));
      a_.movzx(eax, byte[rdx + rcx]);
      if (avx_) {
        a_.vpinsrw(out, out, eax, 2 * k);
      } else {
        a_.pinsrw(out, eax, 2 * k);
      }
      a_.L(skip);
    }
  };
  if (lanes <= 4) {
    half(regOf(d), 0, lanes);
  } else {
    H high = newReg();
    half(regOf(d), 0, 4);
    half(regOf(high), 4, lanes - 4);
    a_.vinserti128(Ymm(regOf(d)), Ymm(regOf(d)),
                   Xmm(regOf(high)), 1);
    release(high);
  }
  release(offset);
  pinned_ = outer;
  return prologue_ ? broadcastLane0(d) : d;
}

RowEmitter::H RowEmitter::minimum(H a, H b) {
  if (avx_) return binary(VectorOp::Minimum, a, b, true);
  H greaterMask = greater(own(a), b);
  return select(greaterMask, b, a);
}

// {a, b}: the previous frame's byte at row ceil(b / step), column ceil(a / step), those in the
// last step − 1 coordinates reading the last row or column; 0 outside the picture and when
// there is no previous frame (the IA-32 template's rule, bottom-up rows counted from the top).
RowEmitter::H RowEmitter::emitPreviousPixel(const ExprNode* node) {
  H a = -1;
  H b = -1;
  emitPair(node, a, b);
  const FrameLayout& f = *statement_.frame;
  const RowPart row = rowPartOf(node, b);
  H inA = andNot(shiftImmediate(VectorOp::ShiftRightSigned, own(a), 31), greater(broadcastFrameField(f.width), own(a)));
  H valid = andMask(inA, row.valid);
  if (!activeAll_) valid = andMask(valid, active_);
  H column = divideByStep(add(minimum(a, frameHomes_.lastColumn), frameHomes_.stepLess1));
  H offset = add(row.offset, column);
  return loadBytes(valid, offset, f.previousPixels, frameHomes_.previousLast);
}

RowEmitter::H RowEmitter::divideBy128(H v) {
  // Truncating: 127 is added to a negative sum before the arithmetic shift.
  H bias = shiftImmediate(VectorOp::ShiftRight, shiftImmediate(VectorOp::ShiftRightSigned, own(v), 31), 25);
  return shiftImmediate(VectorOp::ShiftRightSigned, add(v, bias), 7);
}

RowEmitter::H RowEmitter::emitRotation(const ExprNode* node, std::vector<H>& args, bool yRotation) {
  (void)node;
  const FrameLayout& f = *statement_.frame;
  const H cx = broadcastFrameField(f.halfWidth);
  const H cy = broadcastFrameField(f.halfHeight);
  H x = args[0];
  H y = args[1];
  H angle = yRotation ? add(args[2], constant(128)) : args[2];
  // A negative angle reads the table at −a, with the sine mirrored (255 − s).
  H negative = shiftImmediate(VectorOp::ShiftRightSigned, own(angle), 31);
  H index = andMask(subtract(xorMask(angle, own(negative)), own(negative)), constant(0xFF));
  const GatherTables& gather = gatherTables();
  const language::LookupTables& tables = language::lookupTables();
  auto lookup = [&](H i, const std::array<uint8_t, 256>& bytes, const std::array<int32_t, 256>& words) {
    if (avx_ && logicalLanes() == 8) return intTable(i, words.data());
    return byteTable(i, bytes.data(), false, 1, 0);
  };
  H sine = lookup(own(index), tables.sine, gather.sine);
  H cosine = lookup(index, tables.cosine, gather.cosine);
  sine = xorMask(sine, andMask(negative, constant(0xFF)));
  H cosineWeight = subtract(constant(128), cosine);
  H sineWeight = subtract(constant(128), sine);
  if (!yRotation) {
    // y − 1 below the constant row 128 (not the centre).
    H shiftedY = add(greater(constant(128), own(y)), y);
    H sum = subtract(multiply(subtract(x, cx), cosineWeight), multiply(subtract(shiftedY, cy), sineWeight));
    return add(divideBy128(sum), cx);
  }
  H sum = add(multiply(subtract(y, cy), cosineWeight), multiply(subtract(x, cx), sineWeight));
  return add(divideBy128(sum), cy);
}

RowEmitter::H RowEmitter::emitTheta(H x, H y) {
  const FrameLayout& f = *statement_.frame;
  H dx = subtract(x, broadcastFrameField(f.halfWidth));
  H dy = subtract(y, broadcastFrameField(f.halfHeight));
  H centre = andMask(isZero(own(dx)), isZero(own(dy)));
  H extent = add(absolute(own(dx)), absolute(own(dy)));
  H numerator = shiftImmediate(VectorOp::ShiftLeft, own(dy), 6);
  // The bene's division: an extent of 0 (both differences −2^31) yields the numerator.
  H safe = orMask(andMask(isZero(own(extent)), constant(1)), extent);
  H e = viaDouble(numerator, safe, 0);
  H lowerHalf = add(own(e), andMask(shiftImmediate(VectorOp::ShiftRightSigned, dy, 31), constant(0xFF)));
  H leftHalf = subtract(constant(128), e);
  H value = select(shiftImmediate(VectorOp::ShiftRightSigned, dx, 31), leftHalf, lowerHalf);
  return andNot(centre, value);
}

RowEmitter::H RowEmitter::emitRad(H x, H y) {
  const FrameLayout& f = *statement_.frame;
  H dx = subtract(x, broadcastFrameField(f.halfWidth));
  H dy = subtract(y, broadcastFrameField(f.halfHeight));
  H sum = add(multiply(own(dx), dx), multiply(own(dy), dy));
  return unsignedSquareRoot(sum);
}

// ---- hoisting -----------------------------------------------------------------------------

RowEmitter::H RowEmitter::combined(H a, H b, bool subtraction) {
  if (b < 0) return a;
  if (a < 0) return subtraction ? subtract(constant(0), b) : b;
  return subtraction ? subtract(a, b) : add(a, b);
}

// A and B of an affine value A + B·x, computed before the loop; -1 stands for 0.
bool RowEmitter::affineParts(const ExprNode* node, H& a, H& b) {
  const NodeFacts& facts = facts_.of(node);
  a = b = -1;
  if (facts.shape == Shape::Constant || facts.shape == Shape::Invariant) {
    a = emit(node);
    return true;
  }
  if (facts.shape != Shape::Affine) return false;
  H a0 = -1, b0 = -1, a1 = -1, b1 = -1;
  switch (node->kind) {
    case NodeKind::RegisterX:
      b = constant(1);
      return true;
    case NodeKind::Add:
    case NodeKind::Subtract: {
      if (!affineParts(node->child[0], a0, b0) || !affineParts(node->child[1], a1, b1)) return false;
      const bool subtraction = node->kind == NodeKind::Subtract;
      a = combined(a0, a1, subtraction);
      b = combined(b0, b1, subtraction);
      return true;
    }
    case NodeKind::Negate:
      if (!affineParts(node->child[0], a0, b0)) return false;
      a = combined(-1, a0, true);
      b = combined(-1, b0, true);
      return true;
    case NodeKind::Multiply: {
      const int affine = facts_.of(node->child[0]).shape == Shape::Affine ? 0 : 1;
      if (!affineParts(node->child[affine], a0, b0)) return false;
      H factor = toMemory(emit(node->child[1 - affine]));
      if (a0 >= 0) a = multiply(a0, own(factor));
      b = multiply(b0, factor);
      return true;
    }
    case NodeKind::MultiplyBy1:
    case NodeKind::MultiplyBy2:
    case NodeKind::MultiplyBy3:
    case NodeKind::MultiplyBy4:
    case NodeKind::MultiplyBy5:
    case NodeKind::MultiplyBy8:
    case NodeKind::MultiplyBy9: {
      static constexpr int kFactors[] = {1, 2, 3, 4, 5, 8, 9};
      const int factor = kFactors[toKind(node->kind) - toKind(NodeKind::MultiplyBy1)];
      if (!affineParts(node->child[0], a0, b0)) return false;
      if (a0 >= 0) a = multiply(a0, constant(static_cast<uint32_t>(factor)));
      b = multiply(b0, constant(static_cast<uint32_t>(factor)));
      return true;
    }
    case NodeKind::ShiftLeft: {
      if (!isNumber(node->child[1]) || !affineParts(node->child[0], a0, b0)) return false;
      const int count = node->child[1]->value() & 31;
      a = a0 >= 0 && count != 0 ? shiftImmediate(VectorOp::ShiftLeft, a0, count) : a0;
      b = count != 0 ? shiftImmediate(VectorOp::ShiftLeft, b0, count) : b0;
      return true;
    }
    case NodeKind::Declare:
    case NodeKind::Assign:
      return affineParts(node->child[1], a, b);
    case NodeKind::Variable:
      if (const ExprNode* declaration = facts_.declaration(node->symbol)) return affineParts(declaration->child[1], a, b);
      return false;
    case NodeKind::SharedValue:
      if (const ExprNode* origin = facts_.sharedOrigin(node->tempSlot)) return affineParts(origin, a, b);
      return false;
    default:
      return false;
  }
}

// The hoisted nodes of the tree in evaluation order, each after the hoisted nodes inside it.
void RowEmitter::hoist(const ExprNode* node) {
  if (node == nullptr || failed_) return;
  if (language::kindInfo(node->kind).baseKind == NodeKind::Call) {
    std::vector<const ExprNode*> arguments;
    if (collectArguments(node, arguments)) {
      for (const ExprNode* argument : arguments) hoist(argument);
    }
  } else {
    int order[3];
    const int count = facts_.evaluationOrder(node, order);
    for (int i = 0; i < count; ++i) hoist(node->child[order[i]]);
  }
  const NodeFacts& facts = facts_.of(node);
  if ((node->kind == NodeKind::SourcePixel || node->kind == NodeKind::PreviousPixel) && !facts.hoisted) {
    const Shape row = facts_.of(node->child[1]).shape;
    if (row == Shape::Invariant || row == Shape::Constant) {
      // The row of a picture read whose row coordinate the whole row shares.
      const uint32_t before = pinned_;
      RowPart part = pictureRow(node, emit(node->child[1]));
      part.valid = toMemoryHome(broadcastLane0(part.valid));
      part.offset = toMemoryHome(broadcastLane0(part.offset));
      rowParts_.emplace_back(node, part);
      pinned_ = before;
    }
  }
  if (!facts.hoisted) return;
  const uint32_t outer = pinned_;
  H slot = home(allocateSlot());
  const Address at = stack(vals_[slot].offset, static_cast<uint32_t>(width_));
  if (facts.shape == Shape::Invariant) {
    H v = toReg(broadcastLane0(emit(node)));
    storeTo(at, regOf(v));
    release(v);
  } else {
    H a = -1, b = -1;
    if (!affineParts(node, a, b) || b < 0) {
      failed_ = true;
      return;
    }
    H start = multiply(own(b), xHome_);
    if (a >= 0) start = add(start, a);
    start = toReg(start);
    storeTo(at, regOf(start));
    release(start);
    H increment = home(allocateSlot());
    H step = toReg(multiply(b, xStep_));
    storeTo(stack(vals_[increment].offset, static_cast<uint32_t>(width_)), regOf(step));
    release(step);
    carried_.emplace_back(slot, increment);
    if (node->kind == NodeKind::Declare) variableHomes_.emplace_back(node->child[0]->symbol, slot);
    if (node->tempSlot >= 0) sharedHomes_.emplace_back(node->tempSlot, slot);
  }
  pinned_ = outer;
  hoisted_.emplace_back(node, slot);
}

// ---- the function ------------------------------------------------------------------------

RowEmitter::H RowEmitter::broadcastGp(const Xbyak::Reg32& value) {
  const uint32_t outer = pinned_;
  H d = newReg();
  const Xmm x = Xmm(regOf(d));
  if (avx_) {
    a_.vmovd(x, value);
    a_.vpbroadcastd(Ymm(regOf(d)), x);
  } else {
    a_.movd(x, value);
    a_.pshufd(x, x, 0);
  }
  H h = home(allocateSlot());
  storeTo(stack(vals_[h].offset, static_cast<uint32_t>(width_)), regOf(d));
  release(d);
  pinned_ = outer;
  return h;
}

// The frame fields and values derived from them that the statement's nodes read, in homes
// before the loop.
void RowEmitter::prepareFrameHomes(const ExprNode* node) {
  if (node == nullptr || isNumber(node) || node->kind == NodeKind::SharedValue) return;
  const FrameLayout& f = *statement_.frame;
  switch (node->kind) {
    case NodeKind::Variable:
      if (facts_.readsFrameValue(node->symbol)) variable(node);
      return;
    case NodeKind::SourcePixel:
      broadcastFrameField(f.sourceWidth);
      broadcastFrameField(f.sourceHeight);
      broadcastFrameField(f.sourceStride);
      if (frameHomes_.sourceLast < 0 && avx_) {
        a_.mov(eax, dword[kFrame + f.sourceHeight]);
        a_.imul(eax, dword[kFrame + f.sourceStride]);
        a_.sub(eax, 4);
        frameHomes_.sourceLast = broadcastGp(eax);
      }
      break;
    case NodeKind::PreviousPixel:
      if (frameHomes_.previousPresent < 0) {
        const H height = broadcastFrameField(f.height);
        const H width = broadcastFrameField(f.width);
        const H step = broadcastFrameField(f.step);
        broadcastFrameField(f.stride);
        frameHomes_.lastRow = toMemoryHome(subtract(height, step));
        frameHomes_.lastColumn = toMemoryHome(subtract(width, step));
        frameHomes_.stepLess1 = toMemoryHome(subtract(step, constant(1)));
        frameHomes_.rowFlip = toMemoryHome(xorMask(isZero(broadcastFrameField(f.bottomUp)), constant(0xFFFFFFFFu)));
        frameHomes_.rowBase = toMemoryHome(select(frameHomes_.rowFlip, frameHomes_.lastRow, frameHomes_.stepLess1));
        a_.xor_(eax, eax);
        a_.cmp(qword[kFrame + f.previousPixels], 0);
        a_.setne(al);
        a_.neg(eax);
        frameHomes_.previousPresent = broadcastGp(eax);
        // The previous picture's size less 4: stride · (height / step) − 4.
        a_.mov(eax, dword[kFrame + f.height]);
        a_.xor_(edx, edx);
        a_.div(dword[kFrame + f.step]);
        a_.imul(eax, dword[kFrame + f.stride]);
        a_.sub(eax, 4);
        frameHomes_.previousLast = broadcastGp(eax);
      }
      break;
    case NodeKind::CallTheta:
    case NodeKind::CallRad:
    case NodeKind::CallRotate:
      broadcastFrameField(f.halfWidth);
      broadcastFrameField(f.halfHeight);
      break;
    default:
      break;
  }
  for (int i = 0; i < 3; ++i) {
    if (node->kind == NodeKind::Declare && i == 0) continue;
    if (node->kind == NodeKind::FoldedConstant) break;
    prepareFrameHomes(node->child[i]);
  }
}

RowEmitter::H RowEmitter::toMemoryHome(H value) {
  const uint32_t outer = pinned_;
  H v = toReg(value);
  H h = home(allocateSlot());
  storeTo(stack(vals_[h].offset, static_cast<uint32_t>(width_)), regOf(v));
  release(v);
  pinned_ = outer;
  return h;
}

void RowEmitter::emitPrologue() {
  for (const Xbyak::Reg64& r : {rbx, rbp, r12, r13, r14, r15}) a_.push(r);
  a_.mov(rbp, rsp);
  localPatch_ = a_.getSize() + 3;  // SUB RSP, imm32: REX.W 81 /5 id
  a_.sub(rsp, 0x10000);
  a_.and_(rsp, -32);
  a_.mov(kFrame, rdi);
  a_.mov(kRandom, rsi);
  // The locals start zeroed in every call: lanes that no pixel computes hold defined values.
  if (avx_) {
    a_.vpxor(Ymm(0), Ymm(0), Ymm(0));
  } else {
    a_.pxor(Xmm(0), Xmm(0));
  }
  a_.mov(rax, rsp);
  zeroPatch_ = a_.getSize() + 1;  // MOV ECX, imm32: B9 id
  a_.mov(ecx, 0x10000);
  Label zeroing;
  a_.L(zeroing);
  storeTo(sized(rax, static_cast<uint32_t>(width_)), 0);
  a_.add(rax, width_);
  a_.dec(ecx);
  a_.jnz(zeroing);

  const FrameLayout& f = *statement_.frame;
  a_.mov(kOutput, qword[kFrame + f.output]);
  // The IA-32 loop computes four pixels, then tests x < width: 4 · ceil(width / (4 · step))
  // pixels, which is the stride when width is a multiple of step.
  a_.mov(eax, dword[kFrame + f.width]);
  a_.mov(ecx, dword[kFrame + f.step]);
  a_.shl(ecx, 2);
  a_.lea(eax, ptr[rax + rcx - 1]);
  a_.xor_(edx, edx);
  a_.div(ecx);
  a_.shl(eax, 2);
  a_.mov(kCount.cvt32(), eax);

  prologue_ = true;
  active_ = constantLanes({0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0});
  activeAll_ = true;
  a_.mov(eax, dword[kFrame + f.step]);
  if (lanes_ > 1) a_.shl(eax, std::countr_zero(static_cast<unsigned>(lanes_)));
  xStep_ = broadcastGp(eax);
  if (lanes_ > 1) {
    xHome_ = toMemoryHome(multiply(constantLanes({0, 1, 2, 3, 4, 5, 6, 7}), broadcastFrameField(f.step)));
  } else {
    xHome_ = home(allocateSlot());  // x = 0, zeroed with the locals
  }
  prepareFrameHomes(statement_.root);
  hoist(statement_.root);
  prologue_ = false;
}

void RowEmitter::storePixels(H value) {
  const uint32_t outer = pinned_;
  H v = toReg(andMask(value, constant(0xFF)));
  const Xmm x = Xmm(regOf(v));
  if (lanes_ == 1) {
    // Four pixels to a word, stored when the fourth is in: a fault within a group leaves the
    // group unwritten, as in the IA-32 code.
    Label partial;
    if (avx_) {
      a_.vmovd(eax, x);
    } else {
      a_.movd(eax, x);
    }
    a_.mov(ecx, kIndex.cvt32());
    a_.and_(ecx, 3);
    a_.mov(byte[rsp + rcx + groupSlot_], al);
    a_.cmp(ecx, 3);
    a_.jne(partial);
    a_.mov(eax, dword[rsp + groupSlot_]);
    a_.mov(dword[kOutput + kIndex - 3], eax);
    a_.L(partial);
  } else if (!avx_) {
    a_.packssdw(x, x);
    a_.packuswb(x, x);
    a_.movd(dword[kOutput + kIndex], x);
  } else {
    const Ymm y = Ymm(regOf(v));
    H t = newReg();
    const Xmm high = Xmm(regOf(t));
    a_.vpackusdw(y, y, y);
    a_.vpackuswb(y, y, y);
    a_.vextracti128(high, y, 1);
    a_.vpunpckldq(x, x, high);
    release(t);
    if (lanes_ == 8) {
      // The last iteration of a row whose stride is not a multiple of 8 has 4 pixels left.
      Label half;
      Label done;
      a_.mov(eax, kCount.cvt32());
      a_.sub(eax, kIndex.cvt32());
      a_.cmp(eax, 8);
      a_.jb(half);
      a_.vmovq(qword[kOutput + kIndex], x);
      a_.jmp(done);
      a_.L(half);
      a_.vmovd(dword[kOutput + kIndex], x);
      a_.L(done);
    } else {
      a_.vmovd(dword[kOutput + kIndex], x);
    }
  }
  release(v);
  pinned_ = outer;
}

RowEmitter::H RowEmitter::homeOf(const ExprNode* hoistedNode) const {
  for (const auto& [node, h] : hoisted_) {
    if (node == hoistedNode) return h;
  }
  return -1;
}

// The homes and constants of the plan go into registers before the loop. Not when the loop
// calls out: a call may overwrite every vector register.
void RowEmitter::keepHomesInRegisters() {
  if (plan_ == nullptr || facts_.calls()) return;
  int r = kRegisters - 1;
  for (H h : plan_->homes) {
    if (h < 0 || static_cast<size_t>(h) >= vals_.size() || vals_[static_cast<size_t>(h)].kind != Val::Home) continue;
    Val& v = vals_[static_cast<size_t>(h)];
    load(r, stack(v.offset, static_cast<uint32_t>(width_)));
    v.kind = Val::HomeReg;
    v.reg = r;
    homeRegisters_ |= 1u << r;
    --r;
  }
  for (uint32_t value : plan_->constants) {
    load(r, VectorOperand(pool(pool_.offsetOf(value), static_cast<uint32_t>(width_))));
    constantRegisters_.emplace_back(value, r);
    homeRegisters_ |= 1u << r;
    --r;
  }
}

void RowEmitter::emitLoop() {
  a_.xor_(kIndex.cvt32(), kIndex.cvt32());
  keepHomesInRegisters();
  inLoop_ = true;
  a_.align(16);
  Label loop;
  a_.L(loop);
  const size_t loopStart = a_.getSize();
  if (lanes_ == 8 && facts_.usesMasks()) {
    if (maskSlot_ < 0) maskSlot_ = allocateSlot();
    Label whole;
    a_.vmovdqa(Ymm(0), pool(pool_.offsetOf(0xFFFFFFFFu), 32));
    a_.mov(eax, kCount.cvt32());
    a_.sub(eax, kIndex.cvt32());
    a_.cmp(eax, 8);
    a_.jae(whole);
    a_.vmovdqa(Ymm(0), operand(constantLanes({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0})));
    a_.L(whole);
    a_.vmovdqa(stack(maskSlot_, 32), Ymm(0));
    active_ = home(maskSlot_);
    activeAll_ = false;
  } else {
    active_ = constantLanes(lanes_ == 1 ? ConstantPool::Lanes{0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0}
                                        : ConstantPool::Lanes{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    activeAll_ = true;
  }
  storePixels(emit(statement_.root));
  // x, when the loop reads it, and each carried value move on by their step.
  if (xRead_) carried_.emplace_back(xHome_, xStep_);
  for (const auto& [value, increment] : carried_) {
    // A copy: the addition below may grow vals_.
    const Val home = vals_[static_cast<size_t>(value)];
    if (home.kind == Val::HomeReg) {
      vectorOp(VectorOp::Add, vec(home.reg), vec(home.reg), operand(increment));
      continue;
    }
    H v = toReg(add(value, increment));
    storeTo(stack(home.offset, static_cast<uint32_t>(width_)), regOf(v));
    release(v);
  }
  a_.add(kIndex, lanes_);
  a_.cmp(kIndex, kCount);
  a_.jb(loop);
  loopBytes_ = a_.getSize() - loopStart;
  // The output pointer moves on to the next row, as the IA-32 row function leaves it.
  a_.movsxd(rax, dword[kFrame + statement_.frame->stride]);
  a_.add(kOutput, rax);
  a_.mov(qword[kFrame + statement_.frame->output], kOutput);
}

bool RowEmitter::emitFunction() {
  const size_t start = a_.getSize();
  groupSlot_ = allocateSlot();
  emitPrologue();
  if (!failed_) emitLoop();
  if (avx_) a_.vzeroupper();
  a_.mov(rsp, rbp);
  for (const Xbyak::Reg64& r : {r15, r14, r13, r12, rbp, rbx}) a_.pop(r);
  a_.ret();
  for (int r = 0; r < kRegisters; ++r) {
    if (regOwner_[r] >= 0) failed_ = true;  // every value of an iteration is used up in it
  }
  if (failed_) return false;
  // The locals' size, known now, into the prologue's two immediates.
  const int32_t bytes = std::max<int32_t>((localBytes_ + 31) / 32 * 32, 32);
  if (a_.getSize() < start) return false;
  const int32_t reserve = bytes + 32;  // room to align RSP down
  const int32_t words = bytes / width_;
  a_.rewrite(localPatch_, static_cast<uint32_t>(reserve), 4);
  a_.rewrite(zeroPatch_, static_cast<uint32_t>(words), 4);
  return true;
}

}  // namespace zarno::codegen_x64
