/*
 * Builds random statement trees by recursive descent, each choice drawn from one seeded engine, so
 * the same seed and the same series of calls repeat the trees with a given standard library.
 * statement() sets the symbol table, options and variable count that the private methods read,
 * then chains elements made by expression(). Subtrees are built in text order, because a
 * declaration enters its name at once and later draws may pick it.
 */
#include "support/random_tree.h"

#include <string>

#include "language/builtin_functions.h"

namespace zarno::testing {

using namespace language;

// Draws with equal chance from the edge list, from 0 to 9, from -256 to 255, or from all 32-bit
// patterns, where draws above INT32_MAX come out negative.
int32_t RandomTreeGenerator::constant() {
  static constexpr int32_t kEdges[] = {0, 1, -1, 2, -2, 3, 4, 7, 8, 16, 31, 32, 255, 256, INT32_MAX, INT32_MIN,
                                       INT32_MIN + 1, INT32_MAX - 1, 65536, -65536};
  switch (below(4)) {
    case 0: return kEdges[below(static_cast<int>(std::size(kEdges)))];
    case 1: return below(10);
    case 2: return below(512) - 256;
    default: return static_cast<int32_t>(random_());
  }
}

ExprNode* RandomTreeGenerator::variable() {
  // Predefined coordinates and inputs, or a user variable declared earlier in the text.
  static constexpr const char* kNames[] = {"x", "y", "t", "xm", "ym", "X", "Y", "T"};
  int index;
  if (userVariables_ > 0 && below(4) == 0) {
    // Counts on this statement's variables lying in a row from kFirstUserVariable: with two
    // declared, the draw gives that index or the next.
    index = kFirstUserVariable + below(userVariables_);
  } else {
    index = symbols_->find(kNames[below(static_cast<int>(std::size(kNames)))]);
  }
  auto* node = new ExprNode(NodeKind::Variable);
  node->symbol = index;
  return node;
}

ExprNode* RandomTreeGenerator::leaf() {
  if (below(2) == 0) return ExprNode::number(constant());
  return variable();
}

ExprNode* RandomTreeGenerator::call(int depth) {
  int row = below(kBuiltinCount);
  const BuiltinFunction& f = kBuiltinFunctions[row];
  // Both ends are included: minArgs 1 and maxArgs 3 give 1 + (0 to 2).
  int count = f.minArgs + below(f.maxArgs - f.minArgs + 1);
  auto* node = new ExprNode(NodeKind::Call);
  node->symbol = row;  // built-ins occupy the first symbol indices
  // The slot the next argument goes into, so that the list grows at its tail and stays in text
  // order.
  ExprNode** link = &node->child[0];
  for (int i = 0; i < count; ++i) {
    *link = new ExprNode(NodeKind::Argument, expression(depth + 1));
    link = &(*link)->child[1];
  }
  return node;
}

ExprNode* RandomTreeGenerator::expression(int depth) {
  // The depth limit is what bounds the recursion; below it one draw in five stops early, which
  // varies the shapes.
  if (depth >= options_.maxDepth || below(5) == 0) return leaf();
  static constexpr NodeKind kBinary[] = {
      NodeKind::Add, NodeKind::Subtract, NodeKind::Multiply, NodeKind::Divide, NodeKind::Modulo,
      NodeKind::Less, NodeKind::Greater, NodeKind::Equal, NodeKind::LessEqual, NodeKind::GreaterEqual,
      NodeKind::NotEqual, NodeKind::LogicalAnd, NodeKind::LogicalOr, NodeKind::BitAnd, NodeKind::BitOr,
      NodeKind::BitXor, NodeKind::ShiftLeft, NodeKind::ShiftRight};
  switch (below(12)) {
    case 0: case 1: case 2: case 3: case 4: {
      NodeKind kind = kBinary[below(static_cast<int>(std::size(kBinary)))];
      // Built in a statement of its own, since C++ does not fix the order of constructor
      // arguments: the right operand could otherwise declare a name before the left one is drawn.
      ExprNode* left = expression(depth + 1);
      return new ExprNode(kind, left, expression(depth + 1));
    }
    case 5: {
      static constexpr NodeKind kUnary[] = {NodeKind::Negate, NodeKind::LogicalNot, NodeKind::BitNot};
      return new ExprNode(kUnary[below(3)], expression(depth + 1));
    }
    case 6: {
      // Comes first in the text, so it is built first, although the constructor takes it last.
      ExprNode* condition = expression(depth + 1);
      ExprNode* then = expression(depth + 1);
      return new ExprNode(NodeKind::Conditional, then, expression(depth + 1), condition);
    }
    case 7: case 8:
      return call(depth);
    case 9:
      if (options_.samples) {
        NodeKind kind = below(2) == 0 ? NodeKind::SourcePixel : NodeKind::PreviousPixel;
        ExprNode* x = expression(depth + 1);
        return new ExprNode(kind, x, expression(depth + 1));
      }
      return leaf();
    case 10:
      // The cap of 24 also counts the variables that whole elements have declared.
      if (options_.assignments && userVariables_ < 24 && below(3) == 0) {
        // A nested declaration: `(name=value)` declares the name before its value is parsed.
        auto* target = new ExprNode(NodeKind::Variable);
        target->symbol = symbols_->addVariable("v" + std::to_string(userVariables_));
        ++userVariables_;
        return new ExprNode(NodeKind::Declare, target, expression(depth + 1));
      }
      return leaf();
    default:
      return leaf();
  }
}

ExprTree RandomTreeGenerator::statement(SymbolTable& symbols, const RandomTreeOptions& options) {
  symbols_ = &symbols;
  options_ = options;
  userVariables_ = 0;
  // maxElements must be at least 1, as below() needs a range that is not empty.
  int elements = 1 + below(options.maxElements);
  ExprNode* root = nullptr;
  ExprNode** link = &root;
  for (int i = 0; i < elements; ++i) {
    ExprNode* element;
    // The last element is left to expression(), so a statement of one element has an assignment
    // only where a nested declaration turns up.
    if (options.assignments && i + 1 < elements && below(2) == 0) {
      // The parser declares an unknown name as soon as an assignment starts with it, so the
      // name is known inside its own value.
      bool reuse = userVariables_ > 0 && below(2) == 0;
      auto* target = new ExprNode(NodeKind::Variable);
      if (reuse) {
        target->symbol = kFirstUserVariable + below(userVariables_);
      } else {
        target->symbol = symbols.addVariable("v" + std::to_string(userVariables_));
        ++userVariables_;
      }
      element = new ExprNode(reuse ? NodeKind::Assign : NodeKind::Declare, target, expression(1));
    } else {
      element = expression(0);
    }
    *link = new ExprNode(NodeKind::Sequence, element);
    link = &(*link)->child[1];
  }
  return ExprTree(root);
}

}  // namespace zarno::testing
