#include "language/expr_node.h"

#include "language/node_kind_info.h"

namespace zarno::language {

void walk(ExprNode* node, NodeVisitor visitor, void* context, bool postOrder) {
  if (node == nullptr) return;
  int mask = kAllChildren;
  if (!postOrder) mask = visitor(node, context);
  if (mask != 0) {
    for (PrintItem item : kindInfo(node->kind).printItems) {
      if (item == kEndItems) break;
      if (item > kChild2) continue;
      // Read the child only now: a pre-order visitor may have replaced it.
      if ((mask & (1 << item)) != 0 && node->child[item] != nullptr) walk(node->child[item], visitor, context, postOrder);
    }
  }
  if (postOrder) visitor(node, context);
}

bool containsKind(ExprNode* root, NodeKind kind) {
  struct Search {
    NodeKind kind;
    bool found = false;
  } search{kind};
  walk(root, [](ExprNode* node, void* context) {
    auto* s = static_cast<Search*>(context);
    if (node->kind != s->kind) return kAllChildren;
    s->found = true;
    return 0;
  }, &search, false);
  return search.found;
}

void freeTree(ExprNode* root) {
  walk(root, [](ExprNode* node, void*) {
    delete node;
    return 0;
  }, nullptr, true);
}

}  // namespace zarno::language
