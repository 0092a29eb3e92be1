#include "codegen_x64/statement_facts.h"

#include <bitset>

#include "language/node_kind_info.h"

namespace zarno::codegen_x64 {
namespace {

using language::Builtin;
using language::ExprNode;
using language::NodeKind;

constexpr int kSharedSlots = 47;

bool isNumber(const ExprNode* node) {
  return node != nullptr && (node->kind == NodeKind::Number || node->kind == NodeKind::FoldedConstant);
}

// The built-in a Call node (kind 25, a call of an evaluator) calls.
Builtin calledBuiltin(const PreparedStatement& s, const ExprNode* node) {
  return static_cast<Builtin>(s.symbols->entry(node->symbol).builtin);
}

bool isRandCall(const PreparedStatement& s, const ExprNode* node) {
  return node->kind == NodeKind::Call && calledBuiltin(s, node) == Builtin::Rand;
}

// Whether the node's own operation can fault: the integer division trap (the most negative
// value by -1), and reads through the frame's picture and palette pointers.
bool mayFault(const ExprNode* node) {
  switch (node->kind) {
    case NodeKind::Divide:
    case NodeKind::Modulo:
      // A constant divisor traps only when it is -1 (0 is strength-reduced for /, and leaves
      // the dividend for %).
      return !isNumber(node->child[1]) || node->child[1]->value() == -1;
    case NodeKind::SourcePixel:
    case NodeKind::PreviousPixel:
    case NodeKind::CallPal1:
    case NodeKind::CallPal2:
      return true;
    default:
      return false;
  }
}

// Leaves whose value is at hand in the loop without code: constants, variables, shared values.
bool isLeaf(const ExprNode* node) {
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant:
    case NodeKind::Variable:
    case NodeKind::RegisterX:
    case NodeKind::SharedValue:
      return true;
    default:
      return false;
  }
}

bool isArgumentKind(NodeKind kind) { return language::kindInfo(kind).baseKind == NodeKind::Argument; }

bool isCallKind(NodeKind kind) { return language::kindInfo(kind).baseKind == NodeKind::Call; }

Shape combine(Shape a, Shape b) {
  if (a == Shape::Varying || b == Shape::Varying) return Shape::Varying;
  if (a == Shape::Affine || b == Shape::Affine) return Shape::Affine;
  return Shape::Invariant;
}

Shape invariantOnly(Shape s) { return s == Shape::Constant || s == Shape::Invariant ? Shape::Invariant : Shape::Varying; }

}  // namespace

struct StatementFacts::Stored {
  std::bitset<language::kSymbolCapacity> variables;
  std::bitset<kSharedSlots> shared;
  Stored operator&(const Stored& other) const { return {variables & other.variables, shared & other.shared}; }
};

bool StatementFacts::hasSetValue(int index) {
  const int predefined = index - language::kFirstPredefinedVariable;
  return predefined >= 0 && predefined <= static_cast<int>(language::PredefinedVariable::UpperT);
}

bool StatementFacts::readsFrameValue(int index) const {
  return hasSetValue(index) || index < 0 || static_cast<size_t>(index) >= declared_.size() || !declared_[static_cast<size_t>(index)];
}

int StatementFacts::evaluationOrder(const ExprNode* node, int (&order)[3]) const {
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant:  // children: a saved copy, not code
    case NodeKind::Variable:
    case NodeKind::RegisterX:
    case NodeKind::SharedValue:     // child 0: a saved copy
      return 0;
    case NodeKind::Declare:  // child 0 is the variable stored to
    case NodeKind::Assign:   // child 0 is not evaluated
      order[0] = 1;
      return node->child[1] != nullptr ? 1 : 0;
    default:
      break;
  }
  const int kindNumber = language::toInt(node->kind);
  if (kindNumber >= language::toInt(NodeKind::MultiplyBy1) && kindNumber <= language::toInt(NodeKind::DivideBy16)) {
    order[0] = 0;  // child 1 is the constant the kind stands for
    return 1;
  }
  int emitted[3];
  const int count = statement_.emittedChildren(node, emitted);
  int n = 0;
  bool seen[3] = {false, false, false};
  for (int i = 0; i < count; ++i) {
    if (emitted[i] >= 0 && emitted[i] < 3 && !seen[emitted[i]] && node->child[emitted[i]] != nullptr) {
      seen[emitted[i]] = true;
      order[n++] = emitted[i];
    }
  }
  // Operands the template reads without code of their own (a variable, a constant, x), read
  // at the operation itself, after the emitted children.
  const int arity = language::kindInfo(node->kind).arity;
  for (int i = 0; i < arity && i < 3; ++i) {
    if (!seen[i] && node->child[i] != nullptr) order[n++] = i;
  }
  return n;
}

const NodeFacts& StatementFacts::of(const ExprNode* node) const {
  static const NodeFacts kNone{};
  const auto found = facts_.find(node);
  return found != facts_.end() ? found->second : kNone;
}

const ExprNode* StatementFacts::declaration(int symbol) const {
  const auto found = declarations_.find(symbol);
  return found != declarations_.end() ? found->second : nullptr;
}

const ExprNode* StatementFacts::sharedOrigin(int slot) const {
  const auto found = sharedOrigins_.find(slot);
  return found != sharedOrigins_.end() ? found->second : nullptr;
}

void StatementFacts::walkInOrder(const ExprNode* node, Stored& stored) {
  if (node == nullptr) return;
  NodeFacts& facts = facts_[node];
  if (node->kind == NodeKind::Conditional) {
    walkInOrder(node->child[2], stored);
    Stored taken = stored;
    Stored other = stored;
    walkInOrder(node->child[0], taken);
    walkInOrder(node->child[1], other);
    stored = taken & other;
  } else if (node->kind == NodeKind::LogicalAnd || node->kind == NodeKind::LogicalOr) {
    walkInOrder(node->child[0], stored);
    Stored skippable = stored;  // what child 1 stores may not have happened
    walkInOrder(node->child[1], skippable);
  } else {
    int order[3];
    const int count = evaluationOrder(node, order);
    for (int i = 0; i < count; ++i) walkInOrder(node->child[order[i]], stored);
  }

  switch (node->kind) {
    case NodeKind::Variable:
      if (!readsFrameValue(node->symbol) && !stored.variables.test(static_cast<size_t>(node->symbol))) {
        readBeforeStore_ = true;
      }
      break;
    case NodeKind::Declare:
      if (const ExprNode* target = node->child[0]; target != nullptr && target->symbol >= 0) {
        stored.variables.set(static_cast<size_t>(target->symbol));
        declarations_[target->symbol] = node;
      }
      break;
    case NodeKind::SharedValue:
      if (node->tempSlot < 0 || node->tempSlot >= kSharedSlots || !stored.shared.test(static_cast<size_t>(node->tempSlot))) {
        readBeforeStore_ = true;
      }
      break;
    default:
      break;
  }
  if (isRandCall(statement_, node)) ++randCalls_;
  if (mayFault(node)) {
    facts.effects = facts.masked = true;
    canFault_ = true;
  }
  if (node->kind != NodeKind::SharedValue && node->tempSlot >= 0 && node->tempSlot < kSharedSlots) {
    stored.shared.set(static_cast<size_t>(node->tempSlot));
    sharedOrigins_.emplace(node->tempSlot, node);
  }
}

// In evaluation order, so that a variable's Declare (and a shared value's first occurrence) is
// classified before the reads of it.
Shape StatementFacts::classify(const ExprNode* node, const ExprNode* parent) {
  if (node == nullptr) return Shape::Constant;
  NodeFacts& facts = facts_[node];
  int order[3];
  const int count = evaluationOrder(node, order);
  Shape children[3] = {Shape::Constant, Shape::Constant, Shape::Constant};
  bool childEffects = false;
  bool childMultiplies = false;
  if (node->kind == NodeKind::Conditional) {
    for (int i : {2, 0, 1}) children[i] = classify(node->child[i], node);
  } else {
    for (int i = 0; i < count; ++i) children[order[i]] = classify(node->child[order[i]], node);
  }
  for (const ExprNode* child : node->child) {
    if (child == nullptr || isNumber(node)) continue;
    const NodeFacts& c = of(child);
    childEffects |= c.effects;
    childMultiplies |= c.multiplies;
  }
  if (isRandCall(statement_, node)) facts.effects = facts.masked = true;
  // One pixel at a time, a Declare stores into the variable's frame slot for the lanes that
  // reach it; side by side a variable is simply the value its Declare gave it.
  if (node->kind == NodeKind::Declare && !lanes_) facts.effects = facts.masked = true;
  facts.effects |= childEffects;
  usesMasks_ |= facts.masked;
  (void)parent;

  Shape shape = Shape::Varying;
  const Shape c0 = children[0];
  const Shape c1 = children[1];
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant:
      shape = Shape::Constant;
      break;
    case NodeKind::RegisterX:
      shape = Shape::Affine;
      break;
    case NodeKind::Variable:
      if (readsFrameValue(node->symbol)) {
        shape = Shape::Invariant;
      } else if (lanes_) {
        if (const ExprNode* d = declaration(node->symbol)) {
          shape = of(d).shape;
          facts.multiplies = of(d).multiplies;
        }
      }
      break;
    case NodeKind::SharedValue:
      if (const ExprNode* origin = sharedOrigin(node->tempSlot)) {
        shape = of(origin).effects ? Shape::Varying : of(origin).shape;
        facts.multiplies = of(origin).multiplies;
      }
      break;
    case NodeKind::Add:
    case NodeKind::Subtract:
      shape = combine(c0, c1);
      break;
    case NodeKind::Multiply:
      if ((c0 == Shape::Affine && c1 == Shape::Affine)) {
        shape = Shape::Varying;
      } else {
        shape = combine(c0, c1);
        if (shape == Shape::Affine) facts.multiplies = true;
      }
      break;
    case NodeKind::MultiplyBy1:
    case NodeKind::MultiplyBy2:
    case NodeKind::MultiplyBy4:
    case NodeKind::MultiplyBy8:
    case NodeKind::Negate:
      shape = combine(c0, Shape::Constant);
      break;
    case NodeKind::MultiplyBy3:
    case NodeKind::MultiplyBy5:
    case NodeKind::MultiplyBy9:
      shape = combine(c0, Shape::Constant);
      if (shape == Shape::Affine) facts.multiplies = true;
      break;
    case NodeKind::ShiftLeft:
      shape = isNumber(node->child[1]) ? combine(c0, Shape::Constant) : invariantOnly(combine(c0, c1));
      break;
    case NodeKind::Declare:
      // A variable is read from its home, never as an immediate: a constant is an invariant.
      shape = lanes_ ? (children[1] == Shape::Constant ? Shape::Invariant : children[1]) : Shape::Varying;
      break;
    case NodeKind::Assign:
      shape = children[1];
      break;
    case NodeKind::Sequence:
    case NodeKind::CallPal1:  // reads x
    case NodeKind::CallPal2:
      shape = Shape::Varying;
      break;
    default: {
      if (isArgumentKind(node->kind)) {
        shape = Shape::Varying;  // a link of an argument chain; its expressions count
        break;
      }
      Shape all = Shape::Constant;
      if (isCallKind(node->kind)) {
        for (const ExprNode* a = node->child[0]; a != nullptr; a = a->child[1]) {
          all = combine(all, invariantOnly(of(a->child[0]).shape));
        }
      } else {
        for (int i = 0; i < count; ++i) all = combine(all, invariantOnly(children[order[i]]));
      }
      shape = invariantOnly(all);
      break;
    }
  }
  facts.multiplies |= childMultiplies && shape == Shape::Affine;
  if (facts.effects && shape != Shape::Constant) shape = Shape::Varying;
  facts.shape = shape;
  return shape;
}

void StatementFacts::markHoisted(const ExprNode* node, const ExprNode* parent) {
  if (node == nullptr) return;
  NodeFacts& facts = facts_[node];
  const Shape parentShape = parent != nullptr ? of(parent).shape : Shape::Varying;
  // An Argument link is no value of its own: its expressions belong to the call.
  if (!isLeaf(node) && !isArgumentKind(node->kind) && node->kind != NodeKind::Sequence) {
    if (facts.shape == Shape::Invariant && parentShape != Shape::Invariant) facts.hoisted = true;
    // A value read elsewhere as well (a variable's, a shared one) is carried whenever it is
    // affine: the reads find it in its home whether or not the node around it is computed.
    const bool readElsewhere = node->kind == NodeKind::Declare || (node->tempSlot >= 0 && node->kind != NodeKind::SharedValue);
    if (facts.shape == Shape::Affine && (readElsewhere || (parentShape != Shape::Affine && facts.multiplies))) {
      facts.hoisted = true;
    }
  }
  const bool inside = facts.hoisted || facts.shape == Shape::Invariant || facts.shape == Shape::Affine;
  if (!inside) {
    if (node->kind == NodeKind::CallPal1 || node->kind == NodeKind::CallPal2) calls_ = true;
    if (node->kind == NodeKind::Call) {
      const Builtin b = calledBuiltin(statement_, node);
      if (b == Builtin::Bass || b == Builtin::Lopass) calls_ = true;
    }
  }
  if (isCallKind(node->kind)) {
    for (const ExprNode* a = node->child[0]; a != nullptr; a = a->child[1]) markHoisted(a->child[0], node);
    return;
  }
  if (isNumber(node) || node->kind == NodeKind::SharedValue) return;
  const ExprNode* effectiveParent = isArgumentKind(node->kind) ? parent : node;
  for (int i = 0; i < 3; ++i) {
    if (node->kind == NodeKind::Declare && i == 0) continue;
    markHoisted(node->child[i], effectiveParent);
  }
}

StatementFacts::StatementFacts(const PreparedStatement& statement, bool allowLanes) : statement_(statement) {
  facts_.reserve(64);
  declared_.assign(language::kSymbolCapacity, false);
  language::walk(const_cast<ExprNode*>(statement.root), [](ExprNode* node, void* context) {
    if (node->kind == NodeKind::FoldedConstant || node->kind == NodeKind::SharedValue) return 0;
    auto& declared = *static_cast<std::vector<bool>*>(context);
    if (node->kind == NodeKind::Declare && node->child[0] != nullptr && node->child[0]->symbol >= 0 &&
        node->child[0]->symbol < static_cast<int>(declared.size())) {
      declared[static_cast<size_t>(node->child[0]->symbol)] = true;
    }
    return language::kAllChildren;
  }, &declared_, false);
  Stored stored;
  walkInOrder(statement.root, stored);
  lanes_ = allowLanes && !statement.readsEarlierPixels && !readBeforeStore_ && randCalls_ <= 1;
  classify(statement.root, nullptr);
  markHoisted(statement.root, nullptr);
}

}  // namespace zarno::codegen_x64
