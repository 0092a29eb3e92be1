#pragma once
// The listing of one compiled statement, with its variables' names beside their frame reads and
// the built-ins' names beside calls of their evaluators.

#include <string>

#include "codegen/compiled_code.h"
#include "codegen/statement_program.h"
#include "language/symbol_table.h"

namespace zarno::codegen {

// The IA-32 code, decoded by the instruction decoder.
std::string listCode(const CompiledCode& code, const language::SymbolTable& symbols);

// The listing of a program's code as "zarno.asm" shows it: the IA-32 code in the i386 build. A
// 64-bit build shows the x86-64 code that runs (Capstone's disassembly; a second part, the
// one-pixel code of rows that fault, when the statement has one), then the IA-32 reference code
// of the templates under the heading "IA-32 reference code (not run in this build)".
std::string listProgram(const StatementProgram& program);

}  // namespace zarno::codegen
