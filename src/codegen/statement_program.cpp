/*
 * Turns statement text into a tree with its own symbol table, then into code; the queries read
 * only tree and symbols, so they still answer when code generation failed.
 */
#include "codegen/statement_program.h"

#include <new>

#include "codegen/statement_compiler.h"
#include "language/parser.h"
#include "language/printer.h"

namespace zarno::codegen {

bool StatementProgram::compileText(const char*& position, language::ParseError& error) {
  clearCode();
  inputFlags = 0;
  faultCode = 0;
  // Variable nodes index the symbol table, so the old tree goes before its table is replaced.
  tree = language::ExprTree();
  symbols.reset(new (std::nothrow) language::SymbolTable());
  if (symbols == nullptr) {
    error.recordOutOfMemory();
    return false;
  }
  // Parsing advances a copy, so a failed parse or compilation leaves the caller's position
  // unchanged.
  const char* cursor = position;
  tree = language::parseStatement(cursor, *symbols, error);
  if (!tree || !compileStatement(*this, &error)) return false;
  position = cursor;
  return true;
}

bool StatementProgram::compileDefault(const char* text) {
  language::ParseError discarded;
  return compileText(text, discarded);
}

bool StatementProgram::assignsTo(std::string_view name) const {
  const language::ExprNode* root = tree.root();
  if (root == nullptr || symbols == nullptr) return false;
  const language::ExprNode* first = root->child[0];
  if (first == nullptr || first->kind != language::NodeKind::Assign) return false;
  const language::ExprNode* target = first->child[0];
  return target != nullptr && target->kind == language::NodeKind::Variable && symbols->entry(target->symbol).name == name;
}

int StatementProgram::textOf(char* output, int capacity, std::string_view suffix) const {
  if (symbols == nullptr) {
    // Even empty text needs room for its terminator: capacity 1 returns 0, capacity 0 returns -1.
    if (capacity > 0) output[0] = '\0';
    return capacity > 0 ? 0 : -1;
  }
  return language::print(tree.root(), *symbols, output, capacity, suffix);
}

}  // namespace zarno::codegen
