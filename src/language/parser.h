#pragma once
// Recursive descent over one statement, one token of lookahead.

#include "language/expr_node.h"
#include "language/parse_error.h"
#include "language/symbol_table.h"

namespace zarno::language {

// Deeper nesting (parentheses, brackets, calls, conditionals, unary operators) fails with
// "Expression nested too deeply" instead of exhausting the stack.
inline constexpr int kMaxNesting = 256;
// Operator chains and statement lists deepen a tree without nesting; a statement whose tree is
// deeper than this fails the same way, because the passes after the parser recurse once per
// level. Texts of the 4095 characters the inputs allow stay far below it.
inline constexpr int kMaxTreeDepth = 8192;

// Parses the statement that starts at `position` (NUL-terminated text). On success moves
// `position` just past the token that ended the statement; on failure frees every node it
// built, leaves the first error in `error` and returns an empty tree. Variables declared before
// an error stay in `symbols`. Running out of memory is such a failure (error.outOfMemory()).
ExprTree parseStatement(const char*& position, SymbolTable& symbols, ParseError& error);

}  // namespace zarno::language
