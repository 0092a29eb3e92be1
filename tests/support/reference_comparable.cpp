/*
 * Decides whether a tree gives one value whichever operand of an operator runs first. One walk
 * gathers the declared and read variables bottom-up and raises a flag where two operands clash; a
 * second walk looks for calls of rand.
 */
#include "support/reference_comparable.h"

#include <bitset>

#include "language/builtin_functions.h"
#include "language/node_kind_info.h"
#include "language/symbol_table.h"

namespace zarno::testing {
namespace {

using language::ExprNode;
using language::NodeKind;
using Symbols = std::bitset<language::kSymbolCapacity>;

struct Use {
  Symbols declared;
  Symbols read;
};

bool operandsMayBeReordered(NodeKind kind) {
  // These are numeric values of NodeKind, so the ranges have to follow any renumbering of that
  // enum.
  const int k = language::toInt(kind);
  return (k >= 2 && k <= 12) || (k >= 16 && k <= 18) || k == 21 || k == 22;
}

// Variables declared and read in a subtree; sets `orderDependent` when an operator's operands
// could give another value evaluated the other way round.
Use useOf(const ExprNode* node, bool& orderDependent) {
  Use use;
  if (node == nullptr || language::kindInfo(node->kind).baseKind == NodeKind::Number) return use;
  if (node->kind == NodeKind::Variable) {
    use.read.set(static_cast<size_t>(node->symbol));
    return use;
  }
  Use children[3];
  for (int i = 0; i < 3; ++i) children[i] = useOf(node->child[i], orderDependent);
  if (operandsMayBeReordered(node->kind)) {
    const Use& a = children[0];
    const Use& b = children[1];
    // For `(a=1)+a` the left side declares a and the right side reads it, so the flag goes up; two
    // operands that merely read a do not clash.
    if ((a.declared & (b.read | b.declared)).any() || (b.declared & a.read).any()) orderDependent = true;
  }
  for (const Use& c : children) {
    use.declared |= c.declared;
    use.read |= c.read;
  }
  if (node->kind == NodeKind::Declare && node->child[0] != nullptr) {
    use.declared.set(static_cast<size_t>(node->child[0]->symbol));
    // The target was counted as read when its Variable node was visited. Its declared bit still
    // catches each clash that the read bit would have caught.
    use.read.reset(static_cast<size_t>(node->child[0]->symbol));
  }
  return use;
}

bool callsRand(const ExprNode* node) {
  if (node == nullptr || language::kindInfo(node->kind).baseKind == NodeKind::Number) return false;
  if (node->kind == NodeKind::Call && node->symbol == static_cast<int32_t>(language::Builtin::Rand)) return true;
  return callsRand(node->child[0]) || callsRand(node->child[1]) || callsRand(node->child[2]);
}

}  // namespace

bool comparableWithReference(const ExprNode* root) {
  bool orderDependent = false;
  useOf(root, orderDependent);
  return !orderDependent && !callsRand(root);
}

}  // namespace zarno::testing
