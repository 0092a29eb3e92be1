#pragma once
// Random variants of a statement: operators change, constants drift, variables and built-in
// calls are wrapped around subexpressions, arguments are cut. The tree is edited in place and
// stays one that compiles and whose printed text parses back.

#include "language/expr_node.h"
#include "language/random_generator.h"
#include "language/symbol_table.h"

namespace zarno::language {

inline constexpr int kMutationRateLow = 1;
inline constexpr int kMutationRateNormal = 2;
inline constexpr int kMutationRateHigh = 3;

// One tree mutation.
struct MutationContext {
  int rate;                    // kMutationRateLow, kMutationRateNormal or kMutationRateHigh
  bool mutated;                // set once a node has gone through an edit
  SymbolTable& symbols;        // the statement's; mutation only names x, y, t and built-ins
  RandomGenerator& generator;  // every draw is one next()
};

// One draw against the percentage `p`, which the rate moves halfway towards 100 (high) or
// halves (low).
bool chance(MutationContext& context, int p);

// Walks the tree again and again until some node has been edited, at most 100 times, drawing
// from `generator`. Nodes the edits detach are freed at once. Always true: a small tree at a
// low rate may come out unchanged.
bool mutateTree(ExprTree& tree, SymbolTable& symbols, int rate, RandomGenerator& generator = threadRandom());

}  // namespace zarno::language
