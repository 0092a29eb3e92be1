#include "language/mutation.h"

#include <array>
#include <new>
#include <utility>

#include "language/builtin_functions.h"
#include "language/node_kind_info.h"

namespace zarno::language {

namespace {

constexpr int kMaxWalks = 100;
constexpr int kChild1Only = 1 << 1;
// Waveform, spectrum and bit 3: a call that reads sound only turns into another one that does.
constexpr int32_t kReadsSound = 0x0E;

// What the operator edit turns `+ - * / % & |` into, by r mod 7.
constexpr std::array<NodeKind, 7> kOperatorEdits = {NodeKind::Multiply, NodeKind::Add,    NodeKind::Subtract,
                                                    NodeKind::Divide,   NodeKind::Modulo, NodeKind::BitAnd,
                                                    NodeKind::BitOr};
// What grown operators are, by r mod 3.
constexpr std::array<NodeKind, 3> kGrownOperators = {NodeKind::Add, NodeKind::Subtract, NodeKind::Multiply};
constexpr std::array<PredefinedVariable, 3> kRandomVariables = {PredefinedVariable::LowerX, PredefinedVariable::LowerY,
                                                                PredefinedVariable::LowerT};

// A walk's state: the caller's context and the root that edits check text order against.
struct Mutation {
  MutationContext& context;
  const ExprNode* root;

  int draw() { return context.generator.next(); }
};

bool eligible(const BuiltinFunction& function) { return (function.flags & kBuiltinNotMutable) == 0; }

// Allocation failures give nullptr: the edit that wanted the node is then left out.
ExprNode* newNode(NodeKind kind, ExprNode* child0 = nullptr, ExprNode* child1 = nullptr) {
  return new (std::nothrow) ExprNode(kind, child0, child1);
}

ExprNode* randomVariable(Mutation& m) {
  const PredefinedVariable variable = kRandomVariables[m.draw() % 3];
  ExprNode* node = newNode(NodeKind::Variable);
  if (node != nullptr) node->symbol = symbolIndex(variable);
  return node;
}

ExprNode* randomDigit(Mutation& m) {
  const int32_t value = m.draw() % 10;
  ExprNode* node = newNode(NodeKind::Number);
  if (node != nullptr) node->setValue(value);
  return node;
}

// The parser declares a user variable at its first use in the text (a Declare, or a read that
// starts an assignment), so dropping that use while the name occurs later would leave a text
// that fails with "Unknown identifier: " or turns a later Assign into a Declare.
class FirstUseScan {
 public:
  explicit FirstUseScan(const ExprNode* part) : part_(part) {}

  // True when some user variable is first used inside the part and named again after it.
  bool conflicts(const ExprNode* root) {
    scan(root);
    return conflict_;
  }

 private:
  enum FirstUse : int8_t { kUnseen, kOutside, kInside };

  void scan(const ExprNode* node) {
    if (node == nullptr || conflict_) return;
    const bool wasInside = inside_;
    if (node == part_) inside_ = true;
    if (node->kind == NodeKind::Variable && node->symbol >= kFirstUserVariable && node->symbol < kSymbolCapacity) {
      FirstUse& first = firstUse_[node->symbol];
      if (first == kUnseen) first = inside_ ? kInside : kOutside;
      else if (first == kInside && !inside_) conflict_ = true;
    }
    // Text order, as the printer writes it: exchanged operands come back in their written place.
    for (PrintItem item : kindInfo(node->kind).printItems) {
      if (item == kEndItems) break;
      if (item > kChild2) continue;
      int stored = item;
      if (node->swapped && item != kChild2) stored ^= 1;
      scan(node->child[stored]);
    }
    inside_ = wasInside;
  }

  const ExprNode* part_;
  std::array<FirstUse, kSymbolCapacity> firstUse_{};
  bool inside_ = false;
  bool conflict_ = false;
};

bool dropsFirstUse(const Mutation& m, const ExprNode* part) { return FirstUseScan(part).conflicts(m.root); }

// Wraps child 0 of a two-operand node in a built-in call or a new + - * operator.
void grow(Mutation& m, ExprNode* node) {
  ExprNode* left = node->child[0];
  ExprNode* grown = nullptr;
  if (chance(m.context, 20)) {
    const int row = m.draw() % kBuiltinCount;
    const BuiltinFunction& function = kBuiltinFunctions[row];
    if (!eligible(function) || function.maxArgs > 2) return;
    ExprNode* second = nullptr;
    if (function.maxArgs == 2) {
      ExprNode* variable = randomVariable(m);
      second = variable != nullptr ? newNode(NodeKind::Argument, variable) : nullptr;
      if (second == nullptr) delete variable;
    }
    ExprNode* first = newNode(NodeKind::Argument, left, second);
    grown = first != nullptr ? newNode(NodeKind::Call, first) : nullptr;
    if (grown == nullptr || (function.maxArgs == 2 && second == nullptr)) {
      if (first != nullptr) first->child[0] = nullptr;  // `left` stays where it is
      freeTree(first != nullptr ? first : second);
      delete grown;
      return;
    }
    grown->symbol = row;  // built-ins occupy the first symbol indices
  } else {
    const NodeKind kind = kGrownOperators[m.draw() % 3];
    ExprNode* right = m.draw() % 100 < 50 ? randomDigit(m) : randomVariable(m);
    grown = right != nullptr ? newNode(kind, left, right) : nullptr;
    if (grown == nullptr) {
      delete right;
      return;
    }
  }
  node->child[0] = grown;
}

void editNumber(Mutation& m, ExprNode* node) {
  if (chance(m.context, 20)) {
    node->kind = NodeKind::Variable;
    node->child[0] = nullptr;  // the value
    node->symbol = symbolIndex(kRandomVariables[m.draw() % 3]);
  } else if (chance(m.context, 80)) {
    const int32_t delta = m.draw() % 40 - 20;
    node->setValue(static_cast<int32_t>(static_cast<uint32_t>(node->value()) + static_cast<uint32_t>(delta)));
  }
}

void editVariable(Mutation& m, ExprNode* node) {
  if (chance(m.context, 10)) {
    const PredefinedVariable variable = kRandomVariables[m.draw() % 3];
    if (!dropsFirstUse(m, node)) node->symbol = symbolIndex(variable);
  } else if (chance(m.context, 30)) {
    const int32_t value = m.draw() % 40 - 20;
    if (dropsFirstUse(m, node)) return;
    node->kind = NodeKind::Number;
    node->symbol = kNoSymbol;
    node->setValue(value);
  }
}

void editOperator(Mutation& m, ExprNode* node) {
  if (chance(m.context, 12)) {
    const int k = m.draw() % 2;
    ExprNode* digit = randomDigit(m);
    ExprNode* old = node->child[k];
    if (digit == nullptr || (old != nullptr && dropsFirstUse(m, old))) {
      delete digit;
      return;
    }
    node->child[k] = digit;
    freeTree(old);
    return;
  }
  const NodeKind kind = kOperatorEdits[m.draw() % kOperatorEdits.size()];
  // The code generator may have exchanged the operands of a + or *; an operator that cares about
  // order must see them as the text shows them, or the code would compute another value.
  if (node->swapped != 0 && !kindInfo(kind).commutative) {
    std::swap(node->child[0], node->child[1]);
    node->swapped = 0;
  }
  node->kind = kind;
}

void editCall(Mutation& m, ExprNode* node) {
  const int row = m.draw() % kBuiltinCount;
  const SymbolTable& symbols = m.context.symbols;
  if (node->symbol < 0 || node->symbol >= symbols.count()) return;
  const Symbol& symbol = symbols.entry(node->symbol);
  if (symbol.kind != SymbolKind::Function) return;
  const BuiltinFunction& current = symbols.builtinOf(symbol);
  const BuiltinFunction& other = kBuiltinFunctions[row];
  if (!eligible(current) || !eligible(other) || other.maxArgs > current.maxArgs) return;
  if ((current.flags & kReadsSound) != 0 && (other.flags & kReadsSound) == 0) return;

  // Keep the first maxArgs arguments; `cut` is the rest of the chain.
  ExprNode* lastKept = nullptr;
  ExprNode* cut = node->child[0];
  int kept = 0;
  while (cut != nullptr && kept < other.maxArgs) {
    lastKept = cut;
    cut = cut->child[1];
    ++kept;
  }
  if (kept < other.minArgs || (cut != nullptr && dropsFirstUse(m, cut))) return;
  if (cut != nullptr) {
    if (lastKept != nullptr) lastKept->child[1] = nullptr;
    freeTree(cut);
  }
  node->symbol = row;
}

int visit(ExprNode* node, void* context) {
  Mutation& m = *static_cast<Mutation*>(context);
  switch (node->kind) {
    case NodeKind::Assign:
    case NodeKind::Declare:
      return kChild1Only;  // the value, never the assigned variable
    case NodeKind::Argument:
    case NodeKind::Sequence:
      return kAllChildren;
    default:
      break;
  }
  if (!chance(m.context, 20)) return kAllChildren;

  if (kindInfo(node->kind).arity == 2 && chance(m.context, 33)) {
    const ExprNode* left = node->child[0];
    if (left == nullptr || left->kind == NodeKind::Assign || left->kind == NodeKind::Sequence ||
        left->kind == NodeKind::Argument) {
      return kAllChildren;
    }
    grow(m, node);
  }

  switch (node->kind) {
    case NodeKind::Number: editNumber(m, node); break;
    case NodeKind::Variable: editVariable(m, node); break;
    case NodeKind::Add:
    case NodeKind::Subtract:
    case NodeKind::Multiply:
    case NodeKind::Divide:
    case NodeKind::Modulo:
    case NodeKind::BitAnd:
    case NodeKind::BitOr: editOperator(m, node); break;
    case NodeKind::Call: editCall(m, node); break;
    default: return kAllChildren;
  }
  m.context.mutated = true;
  return kAllChildren;
}

}  // namespace

bool chance(MutationContext& context, int p) {
  int scaled = p;
  if (context.rate == kMutationRateHigh) scaled = p + (100 - p) / 2;
  else if (context.rate == kMutationRateLow) scaled = p / 2;
  return context.generator.next() % 100 < scaled;
}

bool mutateTree(ExprTree& tree, SymbolTable& symbols, int rate, RandomGenerator& generator) {
  MutationContext context{rate, false, symbols, generator};
  Mutation mutation{context, tree.root()};
  for (int i = 0; i < kMaxWalks && !context.mutated && tree.root() != nullptr; ++i) {
    walk(tree.root(), visit, &mutation, false);
  }
  return true;
}

}  // namespace zarno::language
