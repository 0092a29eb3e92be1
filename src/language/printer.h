#pragma once
// Turns a tree back into bene text: how mutated benes are shown, saved, sent and cloned. The
// text has no blanks and parses back into a tree that computes the same values.

#include <string>
#include <string_view>

#include "language/expr_node.h"
#include "language/symbol_table.h"

namespace zarno::language {

// Writes the text of `root` and then `suffix` (only when the text is not empty) into `output`,
// NUL-terminated, and returns its length. When the text and its NUL do not fit `capacity`
// bytes, or when memory runs out, writes an empty string and returns -1: a cut text could parse
// to another bene.
int print(const ExprNode* root, const SymbolTable& symbols, char* output, int capacity, std::string_view suffix = {});

// The whole text, whatever its length. A string has no failure value: this throws
// std::bad_alloc when memory runs out, and the operations that call it report that as failure.
std::string printToString(const ExprNode* root, const SymbolTable& symbols, std::string_view suffix = {});

}  // namespace zarno::language
