#pragma once
// Which random benes compiled code can be compared with the reference evaluator on: the language
// leaves open what `rand` draws (it depends on the thread running a band) and in which order an
// operator's operands are evaluated.

#include "language/expr_node.h"

namespace zarno::testing {

// False for a tree that calls `rand`, or where one operand of an operator declares a variable
// that the other operand reads or declares.
bool comparableWithReference(const language::ExprNode* root);

}  // namespace zarno::testing
