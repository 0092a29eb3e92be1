#pragma once
// A compact prefix form of a tree, for tests that check structure: `(+ x 1)`, `(call sin x)`.

#include <string>

#include "language/expr_node.h"
#include "language/symbol_table.h"

namespace zarno::testing {

std::string dumpTree(const language::ExprNode* node, const language::SymbolTable& symbols);

}  // namespace zarno::testing
