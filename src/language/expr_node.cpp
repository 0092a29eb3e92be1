/*
 * Walks, searches, copies and frees expression trees. The print items of a node kind decide which
 * child pointers are real nodes, and all four operations follow that one rule, so a Number's value
 * is not mistaken for a pointer. Walking and copying recurse, so stack use grows with the depth of
 * the tree.
 */
#include "language/expr_node.h"

#include <new>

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
  // Nothing touches the node after this call, which is what lets freeTree delete it here.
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
    // Skips the children of a match; its siblings are still visited.
    return 0;
  }, &search, false);
  return search.found;
}

ExprNode* copyTree(const ExprNode* root) {
  if (root == nullptr) return nullptr;
  // Takes over the raw child pointers, which carries a Number's value along; owned children are
  // replaced below.
  auto* copy = new (std::nothrow) ExprNode(root->kind, root->child[0], root->child[1], root->child[2]);
  if (copy == nullptr) return nullptr;
  copy->swapped = root->swapped;
  copy->symbol = root->symbol;
  // Exactly the children walk() visits are owned by the node (a Number's child 0 is its value).
  bool owned[3] = {};
  for (PrintItem item : kindInfo(root->kind).printItems) {
    if (item == kEndItems) break;
    if (item <= kChild2) owned[item] = true;
  }
  for (int i = 0; i < 3; ++i) {
    if (!owned[i] || root->child[i] == nullptr) continue;
    copy->child[i] = copyTree(root->child[i]);
    if (copy->child[i] != nullptr) continue;
    // Without this, freeTree would delete nodes of the original through the pointers not yet
    // replaced.
    for (int j = i; j < 3; ++j) {
      if (owned[j]) copy->child[j] = nullptr;  // not yet copied: still the original's
    }
    freeTree(copy);
    return nullptr;
  }
  return copy;
}

void freeTree(ExprNode* root) {
  walk(root, [](ExprNode* node, void*) {
    delete node;
    return 0;
  }, nullptr, true);
}

}  // namespace zarno::language
