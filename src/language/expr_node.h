#pragma once
// The expression tree of one statement: the one representation that the code generator, the
// mutator and the printer share.

#include <cstdint>
#include <memory>

#include "language/node_kind.h"

namespace zarno::language {

inline constexpr int32_t kNoSymbol = -1;
inline constexpr int32_t kNoSlot = -1;
// The register mask "none": no save location, or a template that overwrites no register. The
// code generator's register masks are the same one-bit masks (EAX 0x0001 ... EDI 0x0080).
inline constexpr uint32_t kNoRegister = 0x8000;

struct ExprNode {
  NodeKind kind = NodeKind::Number;
  int32_t swapped = 0;  // set when the code generator exchanged child 0 and child 1
  ExprNode* chain = nullptr;
  int32_t hash = 0;
  int32_t tempSlot = kNoSlot;
  uint32_t clobberMask = kNoRegister;
  uint32_t resultMask = kNoRegister;
  int32_t symbol = kNoSymbol;
  ExprNode* child[3] = {nullptr, nullptr, nullptr};  // a Number keeps its value in child 0

  ExprNode() = default;
  ExprNode(NodeKind k, ExprNode* c0 = nullptr, ExprNode* c1 = nullptr, ExprNode* c2 = nullptr)
      : kind(k), child{c0, c1, c2} {}

  static ExprNode* number(int32_t value) {
    auto* n = new ExprNode(NodeKind::Number);
    n->setValue(value);
    return n;
  }

  // Number and FoldedConstant nodes hold their 32-bit value in the child 0 pointer.
  int32_t value() const { return static_cast<int32_t>(reinterpret_cast<intptr_t>(child[0])); }
  void setValue(int32_t v) { child[0] = reinterpret_cast<ExprNode*>(static_cast<intptr_t>(v)); }
};

// Visits a node and returns a child mask (bit i allows child i; 0 skips the children) in pre
// order; the return value is ignored in post order.
using NodeVisitor = int (*)(ExprNode* node, void* context);
inline constexpr int kAllChildren = 7;

// Walks the children that exist and that the node kind's print items name, in print-item order
// (a Conditional visits condition, then, else; a Call only its argument chain).
void walk(ExprNode* node, NodeVisitor visitor, void* context, bool postOrder);
bool containsKind(ExprNode* root, NodeKind kind);
void freeTree(ExprNode* root);
// A copy of the tree at `root` that shares no node with it: kinds, swapped flags, symbols and
// values as they are (the code-generator fields fresh). Null when memory runs out, with nothing
// left allocated.
ExprNode* copyTree(const ExprNode* root);

// Owns every node reachable from its root Sequence.
class ExprTree {
 public:
  ExprTree() = default;
  explicit ExprTree(ExprNode* root) : root_(root) {}
  ExprTree(const ExprTree&) = delete;
  ExprTree& operator=(const ExprTree&) = delete;
  ExprTree(ExprTree&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
  ExprTree& operator=(ExprTree&& other) noexcept {
    if (this != &other) {
      freeTree(root_);
      root_ = other.root_;
      other.root_ = nullptr;
    }
    return *this;
  }
  ~ExprTree() { freeTree(root_); }

  ExprNode* root() const { return root_; }
  explicit operator bool() const { return root_ != nullptr; }

 private:
  ExprNode* root_ = nullptr;
};

}  // namespace zarno::language
