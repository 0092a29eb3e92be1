#pragma once
// Random parser trees over every parser node kind and built-in, for round-trip and differential
// tests. Trees are built in text order so that every Declare names a variable unknown until
// then and every other name is known, as the parser would have built them.

#include <cstdint>
#include <random>

#include "language/expr_node.h"
#include "language/symbol_table.h"

namespace zarno::testing {

struct RandomTreeOptions {
  int maxDepth = 6;
  int maxElements = 3;       // Sequence elements of the statement
  bool assignments = true;   // Declare / Assign nodes
  bool samples = true;       // [x,y] and {x,y}
};

class RandomTreeGenerator {
 public:
  explicit RandomTreeGenerator(uint32_t seed) : random_(seed) {}

  // A statement tree; new user variables are added to `symbols`.
  language::ExprTree statement(language::SymbolTable& symbols, const RandomTreeOptions& options = {});
  // An interesting 32-bit constant: near 0, +-1, +-2^31, small, or any.
  int32_t constant();

 private:
  language::ExprNode* expression(int depth);
  language::ExprNode* leaf();
  language::ExprNode* variable();
  language::ExprNode* call(int depth);
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::mt19937 random_;
  language::SymbolTable* symbols_ = nullptr;
  RandomTreeOptions options_;
  int userVariables_ = 0;
};

}  // namespace zarno::testing
