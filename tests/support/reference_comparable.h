#pragma once
// Which random benes compiled code can be compared with the reference evaluator on: the language
// leaves open in which order an operator's operands are evaluated, and with it which of two
// `rand` calls of one row takes which draw of the row's generator.

#include "language/expr_node.h"

namespace zarno::testing {

// False for a tree that calls `rand`, or where one operand of an operator declares a variable
// that the other operand reads or declares.
bool comparableWithReference(const language::ExprNode* root);

}  // namespace zarno::testing
