#pragma once
// What the x86-64 back end must know about a prepared statement before it emits code: the order
// in which the IA-32 code evaluates each node's children, whether pixels may run side by side,
// and which values do not depend on x (computed once per row) or grow with x by a fixed step
// (carried from one iteration to the next).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "codegen_x64/native_compiler.h"

namespace zarno::codegen_x64 {

// How a node's value changes along a row.
enum class Shape : uint8_t {
  Constant,   // a literal or folded constant
  Invariant,  // the same for the whole row
  Affine,     // A + B·x with A and B the same for the whole row, modulo 2^32
  Varying,
};

struct NodeFacts {
  Shape shape = Shape::Varying;
  // Computed before the row's loop (an Invariant) or carried across it (an Affine).
  bool hoisted = false;
  // The subtree may fault (a division, a read of the source or previous picture, `pal`), draw
  // from `rand` or store to a variable slot: it runs in its place, for the lanes that reach it.
  bool effects = false;
  // The node itself needs the mask of the lanes that reach it.
  bool masked = false;
  // The subtree contains a multiplication or shift that carrying it across the loop saves.
  bool multiplies = false;
};

class StatementFacts {
 public:
  StatementFacts(const PreparedStatement& statement, bool allowLanes);

  // The children of `node` to evaluate, in the IA-32 code's order; their count.
  int evaluationOrder(const language::ExprNode* node, int (&order)[3]) const;

  const NodeFacts& of(const language::ExprNode* node) const;
  // Whether pixels run side by side: no variable is read before the pixel stores it and at most
  // one `rand` call draws.
  bool lanes() const { return lanes_; }
  // Whether anything in the statement can fault.
  bool canFault() const { return canFault_; }
  // Whether anything in the statement needs the mask of active lanes.
  bool usesMasks() const { return usesMasks_; }
  // Whether the loop calls out of the generated code (built-in evaluators).
  bool calls() const { return calls_; }
  // The Declare that stores user variable `symbol`, or null.
  const language::ExprNode* declaration(int symbol) const;
  // The node whose value shared slot `slot` holds (its first occurrence), or null.
  const language::ExprNode* sharedOrigin(int slot) const;
  // Whether symbol `index` is a predefined variable with a value set for every pass (x, y, t,
  // xm, ym, X, Y, T).
  static bool hasSetValue(int index);
  // Whether reads of variable `index` give its frame slot's value as the band began: a variable
  // with a set value, or one that nothing in the statement stores to (r, g, b, … and user
  // variables without a Declare keep what the frame holds for the whole band).
  bool readsFrameValue(int index) const;

 private:
  struct Stored;
  void walkInOrder(const language::ExprNode* node, Stored& stored);
  Shape classify(const language::ExprNode* node, const language::ExprNode* parent);
  void markHoisted(const language::ExprNode* node, const language::ExprNode* parent);

  const PreparedStatement& statement_;
  std::unordered_map<const language::ExprNode*, NodeFacts> facts_;
  std::unordered_map<int, const language::ExprNode*> declarations_;
  std::vector<bool> declared_;  // by symbol: the statement has a Declare of it
  std::unordered_map<int, const language::ExprNode*> sharedOrigins_;
  int randCalls_ = 0;
  bool readBeforeStore_ = false;
  bool lanes_ = false;
  bool canFault_ = false;
  bool usesMasks_ = false;
  bool calls_ = false;
};

}  // namespace zarno::codegen_x64
