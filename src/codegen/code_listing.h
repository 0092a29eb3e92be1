#pragma once
// The listing of one compiled statement, with its variables' names beside their frame reads and
// the built-ins' names beside calls of their evaluators.

#include <string>

#include "codegen/compiled_code.h"
#include "language/symbol_table.h"

namespace zarno::codegen {

std::string listCode(const CompiledCode& code, const language::SymbolTable& symbols);

}  // namespace zarno::codegen
