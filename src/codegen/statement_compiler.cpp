/*
 * Compiles a parsed statement by rewriting its tree in place, emitting code from it and then
 * putting the node kinds back. compileStatement runs the passes in a fixed order: count uses,
 * number slots, fold constants, refine kinds, share repeated subtrees, assign registers. Each pass
 * reads marks that earlier ones left in the nodes or the symbol table. Folding and sharing keep a
 * copy of a replaced node inside its replacement, and restoreKinds later brings it back from
 * there. An x86-64 build makes the IA-32 bytes first and then native code from the same prepared
 * tree.
 */
#include "codegen/statement_compiler.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstddef>
#include <new>
#include <vector>

#include "codegen/code_generator.h"
#include "codegen/band_pool.h"
#include "codegen/builtin_evaluators.h"
#include "codegen/eval_frame.h"
#include "codegen/runtime_tables.h"
#include "codegen/template_table.h"
#if defined(__x86_64__)
#include "codegen_x64/native_compiler.h"
#endif
#include "language/builtin_functions.h"
#include "language/node_kind_info.h"

namespace zarno::codegen {

// Read once in each compilation, so a change affects only statements compiled after it. When it is
// off, a repeated subtree is computed again at each occurrence.
std::atomic<bool> commonSubexpressions{true};

namespace {

using language::ExprNode;
using language::kAllChildren;
using language::kindInfo;
using language::NodeKind;
using language::PredefinedVariable;
using language::SymbolTable;
using language::walk;

constexpr bool isConstant(const ExprNode* node) {
  return node != nullptr && (node->kind == NodeKind::Number || node->kind == NodeKind::FoldedConstant);
}

// A copy of `node` with fresh code-generator fields: what folding and sharing keep for
// restoring the node afterwards. Null when memory runs out: the node is then left as it is,
// unfolded or unshared, which computes the same values.
ExprNode* copyOf(const ExprNode* node) {
  // The children are not cloned: the copy holds the same pointers, so the caller has to rewrite
  // the original's links afterwards.
  auto* copy = new (std::nothrow) ExprNode(node->kind, node->child[0], node->child[1], node->child[2]);
  if (copy == nullptr) return nullptr;
  copy->swapped = node->swapped;
  copy->symbol = node->symbol;
  return copy;
}

// --- use counting and slots ---

void countUses(ExprNode* root, SymbolTable& symbols) {
  // Each node that carries a symbol counts, function calls as well as variables. This runs before
  // sharing, so an occurrence that later turns into a load of a shared value has still been
  // counted.
  symbols.clearUses();
  walk(root, [](ExprNode* node, void* context) {
    if (node->symbol != language::kNoSymbol) static_cast<SymbolTable*>(context)->entry(node->symbol).uses++;
    return kAllChildren;
  }, &symbols, false);
}

// Gives used variables consecutive frame slots in symbol order and returns how many were taken,
// which is where the slots for shared values begin. If only the variables at entries 3 and 7 are
// used, they get slots 0 and 1, and sharing starts at slot 2.
int numberSlots(SymbolTable& symbols) {
  int nextSlot = 0;
  for (int i = 0; i < symbols.count(); ++i) {
    language::Symbol& s = symbols.entry(i);
    s.slot = -1;
    if (s.kind == language::SymbolKind::Variable && s.uses > 0) s.slot = nextSlot++;
  }
  return nextSlot;
}

// --- constant folding ---

// Division and remainder as the generated code computes them, except that the most negative
// value divided by -1 gives itself (and remainder 0) instead of trapping.
int32_t divide(int32_t a, int32_t b) {
  if (b == 0) return a;
  // Negating in unsigned arithmetic wraps, whereas a / b with the most negative value and -1 is
  // undefined in C++.
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}
int32_t remainder(int32_t a, int32_t b) {
  // A zero divisor hands back the dividend, as in divide: 7 % 0 is 7. For ordinary divisors the
  // sign follows the dividend, so -7 % 3 is -1.
  if (b == 0) return a;
  if (b == -1) return 0;
  return a % b;
}

// Evaluates a binary operator on two constants; false means the kind cannot be folded and value
// was not written. Sum, difference and product go through unsigned so that overflow wraps as in
// 32-bit registers: 2147483647 + 1 gives -2147483648. Comparisons and logical operators give 0 or
// 1.
bool foldBinary(NodeKind kind, int32_t a, int32_t b, int32_t& value) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (kind) {
    case NodeKind::Add: value = static_cast<int32_t>(ua + ub); return true;
    case NodeKind::Subtract: value = static_cast<int32_t>(ua - ub); return true;
    case NodeKind::Multiply: value = static_cast<int32_t>(ua * ub); return true;
    case NodeKind::Divide: value = divide(a, b); return true;
    case NodeKind::Modulo: value = remainder(a, b); return true;
    case NodeKind::Less: value = a < b; return true;
    case NodeKind::Greater: value = a > b; return true;
    case NodeKind::Equal: value = a == b; return true;
    case NodeKind::LessEqual: value = a <= b; return true;
    case NodeKind::GreaterEqual: value = a >= b; return true;
    case NodeKind::NotEqual: value = a != b; return true;
    case NodeKind::LogicalAnd: value = a != 0 && b != 0; return true;
    case NodeKind::LogicalOr: value = a != 0 || b != 0; return true;
    case NodeKind::BitAnd: value = a & b; return true;
    case NodeKind::BitOr: value = a | b; return true;
    case NodeKind::BitXor: value = a ^ b; return true;
    default: return false;
  }
}

bool foldUnary(NodeKind kind, int32_t a, int32_t& value) {
  switch (kind) {
    case NodeKind::LogicalNot: value = a == 0; return true;
    case NodeKind::BitNot: value = ~a; return true;
    case NodeKind::Negate: value = static_cast<int32_t>(0u - static_cast<uint32_t>(a)); return true;
    default: return false;
  }
}

// Must see children before parents, so that a nested expression collapses from the bottom: 2 + 3 *
// 4 first folds the product to 12 and then the sum to 14.
int foldConstants(ExprNode* node, void*) {
  if (node->kind == NodeKind::Number || node->kind == NodeKind::FoldedConstant || node->kind == NodeKind::Variable) {
    return 0;
  }
  // A missing operand is not constant either, so a node without child 0 stops here. A conditional
  // with two constant branches passes the operand tests, but foldBinary has no case for it and
  // refuses.
  if (!isConstant(node->child[0])) return 0;
  int32_t value;
  if (node->child[1] != nullptr) {
    if (!isConstant(node->child[1]) || !foldBinary(node->kind, node->child[0]->value(), node->child[1]->value(), value)) {
      return 0;
    }
  } else if (!foldUnary(node->kind, node->child[0]->value(), value)) {
    return 0;
  }
  // The copy is made before anything changes, so running out of memory leaves the node intact.
  // Afterwards it hangs under child 1 of the constant, where restoreKinds and sameSubtree look for
  // it.
  ExprNode* saved = copyOf(node);
  if (saved == nullptr) return 0;
  node->child[1] = saved;
  node->child[2] = nullptr;
  node->setValue(value);
  node->kind = NodeKind::FoldedConstant;
  return 0;
}

// --- kind refinement ---

NodeKind strengthReduced(NodeKind kind, int32_t value) {
  struct Row {
    NodeKind kind;
    int32_t value;
    NodeKind reduced;
  };
  static constexpr Row kRows[] = {
      {NodeKind::Multiply, 1, NodeKind::MultiplyBy1}, {NodeKind::Multiply, 2, NodeKind::MultiplyBy2},
      {NodeKind::Multiply, 3, NodeKind::MultiplyBy3}, {NodeKind::Multiply, 4, NodeKind::MultiplyBy4},
      {NodeKind::Multiply, 5, NodeKind::MultiplyBy5}, {NodeKind::Multiply, 8, NodeKind::MultiplyBy8},
      {NodeKind::Multiply, 9, NodeKind::MultiplyBy9}, {NodeKind::Divide, 0, NodeKind::DivideBy0},
      {NodeKind::Divide, 1, NodeKind::DivideBy1},     {NodeKind::Divide, 2, NodeKind::DivideBy2},
      {NodeKind::Divide, 4, NodeKind::DivideBy4},     {NodeKind::Divide, 8, NodeKind::DivideBy8},
      {NodeKind::Divide, 16, NodeKind::DivideBy16},
  };
  // Only exact pairs match: a factor of 5 gives MultiplyBy5, while a factor of 6 keeps the general
  // Multiply.
  for (const Row& row : kRows) {
    if (row.kind == kind && row.value == value) return row.reduced;
  }
  return kind;
}

// Replaces general kinds by special ones that have templates of their own. No copy of the node is
// needed here, because the base kind recorded for each special kind is enough to undo the change.
int refineKinds(ExprNode* node, void* context) {
  auto& symbols = *static_cast<SymbolTable*>(context);
  switch (node->kind) {
    case NodeKind::Variable:
      if (symbols.entry(node->symbol).locationClass == language::kLocationEsi) node->kind = NodeKind::RegisterX;
      break;
    case NodeKind::Multiply:
    case NodeKind::Divide:
      // Only the right operand is looked at: x * 4 becomes MultiplyBy4, but 4 * x stays Multiply.
      // As folding has already run, x * (2 + 2) qualifies too.
      if (isConstant(node->child[1])) node->kind = strengthReduced(node->kind, node->child[1]->value());
      break;
    case NodeKind::Call: {
      const language::Symbol& symbol = symbols.entry(node->symbol);
      if (symbol.locationClass != language::kLocationFunction) break;
      const language::BuiltinFunction& function = symbols.builtinOf(symbol);
      int count = 0;
      // Arguments form a list linked through child 1. The maximum count is tested first, so a
      // function whose minimum and maximum are equal takes kindAtMax when it has one.
      for (ExprNode* argument = node->child[0]; argument != nullptr; argument = argument->child[1]) ++count;
      if (count == function.maxArgs && function.kindAtMax != NodeKind::None) {
        node->kind = function.kindAtMax;
      } else if (count == function.minArgs && function.kindAtMin != NodeKind::None) {
        node->kind = function.kindAtMin;
      }
      ExprNode* first = node->child[0];
      ExprNode* second = first != nullptr ? first->child[1] : nullptr;
      // Only the first two arguments get a new kind; a third keeps the one it has.
      if (function.registerArgs != 0) {
        if (first != nullptr) first->kind = NodeKind::FirstArgument;
        if (second != nullptr) second->kind = NodeKind::SecondArgument;
      } else {
        if (first != nullptr) first->kind = NodeKind::PlainArgument;
        if (second != nullptr) second->kind = NodeKind::PlainArgument;
      }
      break;
    }
    default:
      break;
  }
  return kAllChildren;
}

// --- sharing ---

uint32_t hashStep(uint32_t h, uint32_t v) {
  h = h * 16 + v;
  uint32_t g = h & 0xF0000000u;
  if (g != 0) {
    h ^= static_cast<uint32_t>(static_cast<int32_t>(g) >> 24);
    h ^= g;
  }
  return h;
}

// Needs the children's hashes to be ready, so the walk has to go bottom up. It also clears the
// chain and slot marks that SharingSearch starts from. The refined kind goes into the hash, and
// equal hashes are only a hint: sameSubtree makes the decision.
int hashNode(ExprNode* node, void*) {
  node->chain = nullptr;
  node->tempSlot = language::kNoSlot;
  uint32_t h = hashStep(0, static_cast<uint32_t>(language::toInt(node->kind)));
  for (language::PrintItem item : kindInfo(node->kind).printItems) {
    if (item >= language::kChild0 && item <= language::kChild2 && node->child[item] != nullptr) {
      h = hashStep(h, static_cast<uint32_t>(node->child[item]->hash));
    }
  }
  switch (kindInfo(node->kind).baseKind) {
    case NodeKind::Number: h = hashStep(h, static_cast<uint32_t>(node->value())); break;
    case NodeKind::Variable:
    case NodeKind::Call: h = hashStep(h, static_cast<uint32_t>(node->symbol)); break;
    default: break;
  }
  node->hash = static_cast<int32_t>(h);
  return 0;
}

// Does hashNode's clearing when sharing is off. A leftover slot number would otherwise be taken
// for a store by sharedUse and EarlierPixelReads.
int clearTempSlot(ExprNode* node, void*) {
  node->tempSlot = language::kNoSlot;
  return 0;
}

bool sameSubtree(const ExprNode* a, const ExprNode* b) {
  // A shared value stands for the subtree it replaced.
  if (a != nullptr && a->kind == NodeKind::SharedValue) a = a->child[0];
  if (b != nullptr && b->kind == NodeKind::SharedValue) b = b->child[0];
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind) return false;
  switch (kindInfo(a->kind).baseKind) {
    case NodeKind::Number:
      if (a->value() != b->value()) return false;
      // Folded constants match only if the expressions they came from match too: 2 + 3 and 1 + 4
      // both fold to 5 but stay distinct.
      return a->kind != NodeKind::FoldedConstant || sameSubtree(a->child[1], b->child[1]);
    case NodeKind::Variable:
      return a->symbol == b->symbol;
    case NodeKind::Call:
      if (a->symbol != b->symbol) return false;
      break;
    default:
      break;
  }
  for (int i = 0; i < 3; ++i) {
    if (!sameSubtree(a->child[i], b->child[i])) return false;
  }
  return true;
}

// Visits the tree in the order the templates emit it, so that the first occurrence of a value is
// computed before a later one loads it. head_ starts a list, newest first, of shareable nodes
// whose values are available at this point. The slot counter belongs to the caller and moves on
// with each value that gets shared.
class SharingSearch {
 public:
  explicit SharingSearch(int& nextSlot) : nextSlot_(nextSlot) {}

  void find(ExprNode* node) {
    // Shared values live in the slots inside the frame (displacement bytes up to +124).
    if (node == nullptr || nextSlot_ >= kSlotsInFrame) return;
    const bool shareable = kindInfo(node->kind).shareable;
    if (shareable) {
      for (ExprNode* candidate = head_; candidate != nullptr; candidate = candidate->chain) {
        if (candidate->hash != node->hash || !sameSubtree(candidate, node)) continue;
        // The node turns into a load, and its former content moves under child 0. There
        // sameSubtree can still see through it, and restoreKinds can bring it back.
        ExprNode* saved = copyOf(node);
        if (saved == nullptr) return;
        node->child[0] = saved;
        node->child[1] = node->child[2] = nullptr;
        node->kind = NodeKind::SharedValue;
        // A value takes a slot only when its first repeat turns up. Of three equal subtrees, the
        // second causes the slot to be assigned to the first, and the third is given the same
        // slot.
        if (candidate->tempSlot == language::kNoSlot) candidate->tempSlot = nextSlot_++;
        node->tempSlot = candidate->tempSlot;
        return;
      }
    }
    // Only one branch runs, so a value first computed there might be missing later. The
    // conditional is therefore not searched and does not join the list itself, though a repeated
    // subtree around it can still match as a whole.
    if (node->kind == NodeKind::Conditional) return;

    // No template: nothing below is searched, as no code will be emitted for it.
    for (TemplateItems items(lookupTemplate(node), nextRecord); items.advance();) {
      const uint32_t item = items.item();
      if (!isChildItem(item)) continue;
      // The right operand of && and || may be skipped at run time: what is first computed
      // there must not serve an occurrence after it.
      const bool skippable = item == kChild1 && (node->kind == NodeKind::LogicalAnd || node->kind == NodeKind::LogicalOr);
      // The right operand may still load values computed before the operator; only its own
      // additions to the list are dropped.
      ExprNode* before = head_;
      find(node->child[childIndex(item)]);
      if (skippable) head_ = before;
    }
    if (shareable) {
      node->chain = head_;
      head_ = node;
    }
  }

 private:
  int& nextSlot_;
  ExprNode* head_ = nullptr;
};

// --- register pass ---

constexpr uint32_t kRegisterBits = kEax | kEcx | kEdx | kEbx;

// Mask bits outside the four general registers do not count.
int registerCount(uint32_t mask) { return std::popcount(mask & kRegisterBits); }

// Slots a subtree stores shared values into, and slots it loads them from.
struct SharedUse {
  uint32_t stores = 0;
  uint32_t loads = 0;
};

// Slots are single bits here, so slot numbers must stay below 32. A shared value counts as one
// load, since the original kept beneath it emits no code. The descent ends at numbers for the same
// reason: child 1 of a folded constant is its saved expression.
SharedUse sharedUse(const ExprNode* node) {
  SharedUse use;
  if (node == nullptr) return use;
  if (node->kind == NodeKind::SharedValue) {
    use.loads |= 1u << node->tempSlot;
    return use;
  }
  if (node->tempSlot != language::kNoSlot) use.stores |= 1u << node->tempSlot;
  if (kindInfo(node->kind).baseKind == NodeKind::Number) return use;
  for (const ExprNode* child : node->child) {
    SharedUse c = sharedUse(child);
    use.stores |= c.stores;
    use.loads |= c.loads;
  }
  return use;
}

// Exchanging the operands must not move a shared value's load ahead of the store of its first
// occurrence.
bool mayExchange(const ExprNode* node) {
  SharedUse a = sharedUse(node->child[0]);
  SharedUse b = sharedUse(node->child[1]);
  return (a.stores & b.loads) == 0 && (b.stores & a.loads) == 0;
}

// The child whose code a template emits between its SAVE and RESTORE items, or child 1.
int childBetweenSaveAndRestore(const CodeTemplate* record) {
  // This child's code runs while the saved value waits, so the registers it overwrites decide
  // where that value can stay. Child items ahead of SAVE are passed over.
  bool saved = false;
  for (TemplateItems items(record, nextRecord); items.advance();) {
    const uint32_t item = items.item();
    if (item == kSave) saved = true;
    if (item == kRestore) break;
    if (saved && isChildItem(item)) return childIndex(item);
  }
  return 1;
}

bool callsEvaluator(NodeKind kind) {
  return kind == NodeKind::CallPal1 || kind == NodeKind::CallPal2 || kind == NodeKind::CallTheta ||
         kind == NodeKind::CallRad;
}

struct RegisterPass {
  bool failed = false;
};

// Works bottom up. It collects the registers that a node's code overwrites from its template and
// its children, then picks the place where the template's saved value waits. A node without a
// template sets failed, and compileStatement then generates nothing.
int assignRegisters(ExprNode* node, void* context) {
  auto& pass = *static_cast<RegisterPass*>(context);
  const CodeTemplate* record = lookupTemplate(node);
  if (record == nullptr) {
    pass.failed = true;
    return 0;
  }
  uint32_t clobbers = record->clobberMask == kNoRegister ? 0 : record->clobberMask;
  const language::NodeKindInfo& info = kindInfo(node->kind);
  if (node->kind == NodeKind::Call || node->kind == NodeKind::CallRotate) {
    // With all four registers marked, a value that has to wait across such a call finds no free
    // one among them below.
    clobbers |= kRegisterBits;
  } else if (info.baseKind == NodeKind::Call) {
    // pal, and theta and rad outside the grids, call their evaluator, which may overwrite
    // every register a call may (EAX, ECX, EDX).
    if (callsEvaluator(node->kind)) clobbers |= kEax | kEcx | kEdx;
    // Arguments hang in a list, not in the child array, so the arity loop of the other branch
    // would miss the later ones.
    for (ExprNode* argument = node->child[0]; argument != nullptr; argument = argument->child[1]) {
      clobbers |= argument->clobberMask == kNoRegister ? 0 : argument->clobberMask;
    }
  } else {
    for (int i = 0; i < info.arity; ++i) {
      if (node->child[i] != nullptr) clobbers |= node->child[i]->clobberMask & kRegisterBits;
    }
    // The operand that overwrites more registers goes first, which leaves more of them free for
    // the value saved across the other. With one register on the left and three on the right the
    // two change places; equal counts keep their order.
    if (record->saveRegister != kNoRegister && info.commutative &&
        registerCount(node->child[1]->clobberMask) > registerCount(node->child[0]->clobberMask) && mayExchange(node)) {
      std::swap(node->child[0], node->child[1]);
      // The mark and the exchange both outlive this compilation, as restoreKinds undoes neither;
      // exchanging the same operands again flips the mark back. The template is looked up anew
      // because it may depend on the operands.
      node->swapped ^= 1;
      record = lookupTemplate(node);
      if (record == nullptr) {
        pass.failed = true;
        return 0;
      }
    }
  }
  node->clobberMask = clobbers;
  node->resultMask = kNoRegister;
  if (record->saveRegister == kNoRegister) return 0;

  uint32_t location = record->saveRegister;
  if (node->child[1] != nullptr) {
    const ExprNode* between = node->child[childBetweenSaveAndRestore(record)];
    const uint32_t busy = between != nullptr ? between->clobberMask : 0;
    // The template's own register is kept if the code in between leaves it alone. Suppose it is
    // EAX and that code overwrites EAX and ECX: the loop then settles on EDX. With all four busy
    // the value goes to the stack.
    if ((busy & location) != 0) {
      location = kStack;
      for (uint32_t r : {kEax, kEcx, kEdx, kEbx}) {
        if ((busy & r) == 0) {
          location = r;
          break;
        }
      }
    }
  }
  node->resultMask = location;
  // Parents must see the chosen register as overwritten too, or they could keep a value of their
  // own in it.
  if (location != kStack) node->clobberMask |= location;
  return 0;
}

// --- restoring ---

int restoreKinds(ExprNode* node, void*) {
  // A strength-reduced operator's constant is not walked, but it may be a folded constant.
  const int32_t kind = language::toInt(node->kind);
  // The test relies on the strength-reduced kinds standing together in NodeKind, from MultiplyBy1
  // to DivideBy16. evaluationOrder relies on it as well.
  if (kind >= language::toInt(NodeKind::MultiplyBy1) && kind <= language::toInt(NodeKind::DivideBy16)) {
    walk(node->child[1], restoreKinds, nullptr, true);
  }
  if (node->kind == NodeKind::FoldedConstant || node->kind == NodeKind::SharedValue) {
    // The original is copied over the replacement, so the parent's pointer stays valid. A copy
    // made by sharing still has its refined kind, which the base-kind step below then resets.
    ExprNode* saved = node->kind == NodeKind::FoldedConstant ? node->child[1] : node->child[0];
    *node = *saved;
    delete saved;
  }
  node->kind = kindInfo(node->kind).baseKind;
  return 0;
}

// Called once the tree has been restored. Mouse input is judged by the counts from countUses,
// while the previous frame is looked for in the tree itself.
uint32_t computeInputFlags(const StatementProgram& program) {
  const SymbolTable& symbols = *program.symbols;
  uint32_t flags = 0;
  if (symbols.findUsedFunction(language::kBuiltinReadsSpectrum) >= 0) flags |= kReadsSpectrum;
  if (symbols.findUsedFunction(language::kBuiltinReadsVolume) >= 0) flags |= kReadsVolume;
  if (symbols.usesOf(PredefinedVariable::Xm) > 0 || symbols.usesOf(PredefinedVariable::Ym) > 0) flags |= kReadsMouse;
  if (symbols.findUsedFunction(language::kBuiltinReadsWaveform) >= 0) flags |= kReadsWaveform;
  if (language::containsKind(program.tree.root(), NodeKind::PreviousPixel)) flags |= kReadsPreviousFrame;
  return flags;
}

// What stopped the code from being made.
enum class Generation { Done, Failed, OutOfMemory };

// The templates align code to at most 16 bytes.
static_assert(platform::kCodeBlockAlignment % 16 == 0);

// Runs the generator twice: a pass without a buffer measures the size, and the second writes into
// storage of just that size. Different sizes mean that the passes disagreed, and the result is
// then discarded as failed.
Generation generate(StatementProgram& program, CodeGenerator& generator) {
  const int32_t size = generator.generateFunction(nullptr);
  if (size <= 0) return Generation::Failed;
  if (!kIa32CodeRuns) {
    // The reference bytes, at the notional code base (runtime_tables.h).
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return Generation::OutOfMemory;
    }
    if (generator.generateFunction(bytes.data(), kReferenceCodeBase) != size) return Generation::Failed;
    program.code.reset(new (std::nothrow) CompiledCode(std::move(bytes), kReferenceCodeBase));
    return program.code ? Generation::Done : Generation::OutOfMemory;
  }
#if !defined(__x86_64__)
  // Blocks start on a boundary of every alignment the templates ask for, so the padding matches
  // the measure pass, which counted from 0. Most code shares the arena's pages, which become
  // executable when it first runs; a large function gets pages of its own.
  if (static_cast<size_t>(size) <= platform::kMaxCodeBlock) {
    platform::CodeBlock block = platform::allocateCodeBlock(static_cast<size_t>(size));
    if (!block) return Generation::OutOfMemory;
    if (generator.generateFunction(block.base()) != size) return Generation::Failed;
    block.finishWriting();
    program.code.reset(new (std::nothrow) CompiledCode(std::move(block)));
    return program.code ? Generation::Done : Generation::OutOfMemory;
  }
  platform::ExecutableMemory memory(static_cast<size_t>(size));
  if (!memory) return Generation::OutOfMemory;
  if (generator.generateFunction(memory.base()) != size) return Generation::Failed;
  // The pages are made executable only after the code has been written. A refusal is reported in
  // the same way as a lack of memory.
  if (!memory.makeExecutable()) return Generation::OutOfMemory;
  program.code.reset(new (std::nothrow) CompiledCode(std::move(memory)));
  return program.code ? Generation::Done : Generation::OutOfMemory;
#endif
}

// The children whose code the IA-32 template of `node` emits, in its order: the order of
// evaluation the x86-64 code keeps.
int emittedChildren(const ExprNode* node, int (&order)[3]) {
  int count = 0;
  for (TemplateItems items(lookupTemplate(node), nextRecord); items.advance();) {
    // A child that the template emits twice is listed twice; evaluationOrder drops the repeat. The
    // bound keeps a longer template from writing past the array.
    if (isChildItem(items.item()) && count < 3) order[count++] = childIndex(items.item());
  }
  return count;
}

// The children of a prepared node in the order the IA-32 code evaluates them: those whose code
// the template emits, then the operands it reads at the operation itself (a variable is read
// there, after the other operand's code).
int evaluationOrder(const ExprNode* node, int (&order)[3]) {
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant:
    case NodeKind::Variable:
    case NodeKind::RegisterX:
    case NodeKind::SharedValue:
      return 0;
    case NodeKind::Declare:
    case NodeKind::Assign:
      // Child 0 is the variable being written and is not evaluated. A declaration without an
      // initial value has nothing to evaluate.
      order[0] = 1;
      return node->child[1] != nullptr ? 1 : 0;
    default:
      break;
  }
  const int kind = language::toInt(node->kind);
  if (kind >= language::toInt(NodeKind::MultiplyBy1) && kind <= language::toInt(NodeKind::DivideBy16)) {
    // The constant operand is part of the operation itself, so only child 0 has code to run.
    order[0] = 0;
    return 1;
  }
  int emitted[3];
  const int count = emittedChildren(node, emitted);
  int n = 0;
  bool seen[3] = {false, false, false};
  for (int i = 0; i < count; ++i) {
    if (node->child[emitted[i]] != nullptr && !seen[emitted[i]]) {
      seen[emitted[i]] = true;
      order[n++] = emitted[i];
    }
  }
  // If the template emits only child 1 of a node with two operands, the order comes out as 1, 0.
  for (int i = 0; i < kindInfo(node->kind).arity && i < 3; ++i) {
    if (!seen[i] && node->child[i] != nullptr) order[n++] = i;
  }
  return n;
}

// Whether a pixel may read what an earlier pixel of its band stored: a variable that the
// statement declares, or a shared value, read where the pixel has not stored it yet (in the
// IA-32 order; a branch not taken and the skipped operand of && and || store nothing).
class EarlierPixelReads {
 public:
  explicit EarlierPixelReads(const ExprNode* root) {
    walk(const_cast<ExprNode*>(root), [](ExprNode* node, void* context) {
      // Returning 0 keeps the walk away from the saved originals, which emit no code.
      if (node->kind == NodeKind::FoldedConstant || node->kind == NodeKind::SharedValue) return 0;
      if (node->kind == NodeKind::Declare && node->child[0] != nullptr && node->child[0]->symbol >= 0) {
        static_cast<EarlierPixelReads*>(context)->declared_.set(static_cast<size_t>(node->child[0]->symbol));
      }
      return kAllChildren;
    }, this, false);
    Stored stored;
    visit(root, stored);
  }
  bool found() const { return found_; }

 private:
  struct Stored {
    std::bitset<language::kSymbolCapacity> variables;
    std::bitset<64> shared;
  };

  void visit(const ExprNode* node, Stored& stored) {
    if (node == nullptr || found_) return;
    if (node->kind == NodeKind::Conditional) {
      // The condition is child 2 and runs before either branch. Afterwards only what both branches
      // stored is certain: if just one of them declares y, a later read of y may find an earlier
      // pixel's value.
      visit(node->child[2], stored);
      Stored taken = stored, other = stored;
      visit(node->child[0], taken);
      visit(node->child[1], other);
      stored.variables = taken.variables & other.variables;
      stored.shared = taken.shared & other.shared;
    } else if (node->kind == NodeKind::LogicalAnd || node->kind == NodeKind::LogicalOr) {
      visit(node->child[0], stored);
      Stored skippable = stored;
      visit(node->child[1], skippable);
    } else {
      int order[3];
      const int count = evaluationOrder(node, order);
      for (int i = 0; i < count; ++i) visit(node->child[order[i]], stored);
    }
    const auto inRange = [](int32_t v, size_t size) { return v >= 0 && static_cast<size_t>(v) < size; };
    // Operands have been visited by now, so a declaration whose initial value reads the same
    // variable is caught: the read comes before the store.
    if (node->kind == NodeKind::Variable && inRange(node->symbol, declared_.size()) &&
        declared_.test(static_cast<size_t>(node->symbol)) && !stored.variables.test(static_cast<size_t>(node->symbol))) {
      found_ = true;
    }
    // A slot number out of range counts as not stored, which errs towards reporting a dependence.
    if (node->kind == NodeKind::SharedValue &&
        (!inRange(node->tempSlot, stored.shared.size()) || !stored.shared.test(static_cast<size_t>(node->tempSlot)))) {
      found_ = true;
    }
    // Only a declaration marks its variable as stored. A plain assignment does not, which at worst
    // reports a dependence that is not there.
    if (node->kind == NodeKind::Declare && node->child[0] != nullptr && inRange(node->child[0]->symbol, declared_.size())) {
      stored.variables.set(static_cast<size_t>(node->child[0]->symbol));
    }
    if (node->kind != NodeKind::SharedValue && inRange(node->tempSlot, stored.shared.size())) {
      stored.shared.set(static_cast<size_t>(node->tempSlot));
    }
  }

  std::bitset<language::kSymbolCapacity> declared_;
  bool found_ = false;
};

#if !defined(__x86_64__)
// What a pixel of the IA-32 code costs, estimated from its size and what it calls: some 10 ps a
// byte of a pixel's code (the code holds four copies of it), 2.5 ns a call of an evaluator,
// 1.2 ns a division (the previous frame's read divides twice).
uint32_t ia32PixelCost(const CompiledCode& code, const ExprNode* root) {
  struct Count {
    int calls = 0;
    int divisions = 0;
  } count;
  walk(const_cast<ExprNode*>(root), [](ExprNode* node, void* context) {
    auto& c = *static_cast<Count*>(context);
    if (node->kind == NodeKind::FoldedConstant || node->kind == NodeKind::SharedValue) return 0;
    if (kindInfo(node->kind).baseKind == NodeKind::Call) {
      // The kinds listed here are charged as real calls; other call kinds cost only their bytes.
      const bool inline_ = node->kind != NodeKind::Call && node->kind != NodeKind::CallPal1 &&
                           node->kind != NodeKind::CallPal2 && node->kind != NodeKind::CallRotate &&
                           node->kind != NodeKind::CallTheta && node->kind != NodeKind::CallRad;
      if (!inline_) ++c.calls;
    }
    if (node->kind == NodeKind::Divide || node->kind == NodeKind::Modulo) ++c.divisions;
    if (node->kind == NodeKind::PreviousPixel) c.divisions += 2;
    return kAllChildren;
  }, &count, false);
  const int64_t bytesPerPixel = std::max<int64_t>(code.size() - 80, 0) / 4;
  return static_cast<uint32_t>(150 + 10 * bytesPerPixel + 2500 * count.calls + 1200 * count.divisions);
}
#endif

#if defined(__x86_64__)
// Built once, on first use. The offsets are taken from EvalFrame itself, so they follow changes to
// its layout; a field newly added to FrameLayout stays zero until it is set here.
const codegen_x64::FrameLayout& frameLayout() {
  static const codegen_x64::FrameLayout layout = [] {
    codegen_x64::FrameLayout l{};
    l.step = offsetof(EvalFrame, step);
    l.width = offsetof(EvalFrame, width);
    l.height = offsetof(EvalFrame, height);
    l.output = offsetof(EvalFrame, output);
    l.previousPixels = offsetof(EvalFrame, previousPixels);
    l.stride = offsetof(EvalFrame, stride);
    l.sourceBits = offsetof(EvalFrame, sourceImage.bits);
    l.sourceWidth = offsetof(EvalFrame, sourceImage.width);
    l.sourceHeight = offsetof(EvalFrame, sourceImage.height);
    l.sourceStride = offsetof(EvalFrame, sourceImage.stride);
    l.bottomUp = offsetof(EvalFrame, bottomUp);
    l.halfWidth = offsetof(EvalFrame, halfWidth);
    l.halfHeight = offsetof(EvalFrame, halfHeight);
    l.channel = offsetof(EvalFrame, channel);
    for (int slot = 0; slot < kMaxFrameSlots; ++slot) l.slotOffset[static_cast<size_t>(slot)] = slotOffset(slot);
    return l;
  }();
  return layout;
}

// Indexed by built-in number. The table is static, so the pointer handed to the native compiler
// stays valid.
const std::array<const void*, language::kBuiltinCount>& evaluators() {
  static const std::array<const void*, language::kBuiltinCount> table = [] {
    std::array<const void*, language::kBuiltinCount> t{};
    for (int i = 0; i < language::kBuiltinCount; ++i) t[static_cast<size_t>(i)] = nativeEvaluator(i);
    return t;
  }();
  return table;
}

// The x86-64 code of the prepared tree, for the lane set the process uses.
Generation generateNative(StatementProgram& program) {
  codegen_x64::PreparedStatement prepared;
  prepared.root = program.tree.root();
  prepared.symbols = program.symbols.get();
  prepared.emittedChildren = emittedChildren;
  prepared.frame = &frameLayout();
  prepared.evaluators = &evaluators();
  prepared.readsEarlierPixels = program.readsEarlierPixels;
  program.native = codegen_x64::compileNative(prepared, codegen_x64::activeLaneSet());
  return program.native ? Generation::Done : Generation::OutOfMemory;
}
#endif

}  // namespace

// On success the code, input flags and pixel cost are filled in; on failure the code is cleared
// and false is returned. Old results are dropped first, so a failed compilation cannot leave
// earlier code behind. The error object may be null, and it is written to only for lack of memory
// or too many slots.
bool compileStatement(StatementProgram& program, language::ParseError* error) {
  program.clearCode();
  program.inputFlags = 0;
  program.pixelCost = 0;
  program.readsEarlierPixels = false;
  if (!program.tree || !program.symbols) return false;
  ExprNode* root = program.tree.root();
  SymbolTable& symbols = *program.symbols;

  countUses(root, symbols);
  CodeGenerator generator(root, symbols);
  generator.nextSlot = numberSlots(symbols);
  walk(root, foldConstants, nullptr, true);
  // Has to precede refineKinds, which turns uses of this variable into RegisterX on the strength
  // of this mark. Slots are numbered by then, so the variable keeps its slot if it is used.
  symbols.entry(PredefinedVariable::LowerX).locationClass = language::kLocationEsi;
  walk(root, refineKinds, &symbols, true);
  if (commonSubexpressions.load()) {
    walk(root, hashNode, nullptr, true);
    SharingSearch(generator.nextSlot).find(root);
  } else {
    walk(root, clearTempSlot, nullptr, true);
  }
  RegisterPass registers;
  walk(root, assignRegisters, &registers, true);
  Generation generation = Generation::Failed;
  // Looks at the tree while its shared values are in place; restoring removes them.
  program.readsEarlierPixels = EarlierPixelReads(root).found();
  if (!registers.failed && generator.nextSlot <= kMaxFrameSlots) generation = generate(program, generator);
#if defined(__x86_64__)
  if (generation == Generation::Done) generation = generateNative(program);
  if (generation == Generation::Done) program.pixelCost = program.native->pixelCost();
#else
  if (generation == Generation::Done) program.pixelCost = ia32PixelCost(*program.code, root);
#endif
  // The fixed cost replaces whichever estimate was made above.
  if (program.readsEarlierPixels) program.pixelCost = kBandDependentPixelCost;
  // Runs after a failure too, so the caller gets its tree back with base kinds either way.
  walk(root, restoreKinds, nullptr, true);

  if (generation != Generation::Done) {
    if (error != nullptr && generation == Generation::OutOfMemory) error->recordOutOfMemory();
    // Too many slots leave generation at Failed without an attempt, so the cause is worked out
    // again here from the slot count.
    if (error != nullptr && (generator.slotsExhausted() || generator.nextSlot > kMaxFrameSlots)) {
      error->record(language::MessageId::TooManySlots, "");
    }
    program.clearCode();
    return false;
  }
  program.inputFlags = computeInputFlags(program);
  return true;
}

}  // namespace zarno::codegen
