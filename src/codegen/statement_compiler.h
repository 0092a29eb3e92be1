#pragma once
// Compiles one statement: the passes that prepare its tree for the template emitter, the two
// emission passes into executable memory, and the restoring of the parser's node kinds.

#include <atomic>

#include "codegen/statement_program.h"
#include "language/parse_error.h"

namespace zarno::codegen {

// The process-wide common-subexpression option (on at start). Read at the start of each
// compilation.
extern std::atomic<bool> commonSubexpressions;

// On success the program's code is the new row function. Fails (no code) when the program has
// no tree or symbols, when its code cannot be generated, or when it needs more frame slots than
// a frame has, which is reported into `error` when one is given. Memory that runs out fails the
// compilation too (error->outOfMemory()), except for a node copy that folding or sharing wanted:
// that node is compiled unfolded or unshared. Either way the tree gets its parser kinds back.
bool compileStatement(StatementProgram& program, language::ParseError* error = nullptr);

}  // namespace zarno::codegen
