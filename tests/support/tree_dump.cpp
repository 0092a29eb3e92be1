/*
 * Writes a tree as nested prefix text, recursing over as many children as the node kind's arity
 * says; numbers and variables end the recursion as bare words.
 */
#include "support/tree_dump.h"

#include "language/node_kind_info.h"

namespace zarno::testing {

using namespace language;

std::string dumpTree(const ExprNode* node, const SymbolTable& symbols) {
  if (node == nullptr) return "_";
  switch (node->kind) {
    case NodeKind::Number: return std::to_string(node->value());
    case NodeKind::Variable: return symbols.entry(node->symbol).name;
    default: break;
  }
  const NodeKindInfo& info = kindInfo(node->kind);
  std::string name;
  // Negate gets a word of its own, which keeps it apart from a subtraction in the text.
  switch (node->kind) {
    case NodeKind::Call: name = std::string("call ") + symbols.entry(node->symbol).name; break;
    case NodeKind::Argument: name = "arg"; break;
    case NodeKind::Sequence: name = "seq"; break;
    case NodeKind::Declare: name = "decl"; break;
    case NodeKind::Negate: name = "neg"; break;
    case NodeKind::Conditional: name = "?:"; break;
    case NodeKind::SourcePixel: name = "[]"; break;
    case NodeKind::PreviousPixel: name = "{}"; break;
    default: name = info.operatorText; break;
  }
  std::string out = "(" + name;
  // A null child within the arity still prints, as `_`, so the later children keep their
  // positions.
  for (int i = 0; i < info.arity; ++i) out += " " + dumpTree(node->child[i], symbols);
  return out + ")";
}

}  // namespace zarno::testing
