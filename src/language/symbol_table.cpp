/*
 * Holds the names one statement can use and hands out the index by which the rest of the code
 * refers to each. The constructor lays down functions first, then predefined variables, and
 * addVariable appends behind them, so an index never changes once given. Every lookup by name is a
 * linear, case-sensitive scan from the front.
 */
#include "language/symbol_table.h"

#include <cstring>

#include "language/compile_messages.h"
#include "platform/message_sink.h"

namespace zarno::language {
namespace {

// `name` must have at most 7 characters, as nothing here checks it. The zero fill supplies the NUL
// that find relies on when it compares.
void copyName(char (&to)[8], std::string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), name.size());
}

}  // namespace

SymbolTable::SymbolTable() : builtins_(&kBuiltinFunctions) {
  for (int i = 0; i < kBuiltinCount; ++i) {
    Symbol& s = entries_[count_++];
    s.kind = SymbolKind::Function;
    copyName(s.name, kBuiltinFunctions[i].name);
    s.builtin = i;
    s.locationClass = kLocationFunction;
  }
  for (const char* name : kPredefinedVariables) {
    copyName(entries_[count_++].name, name);
  }
}

int SymbolTable::find(std::string_view name) const {
  for (int i = 0; i < count_; ++i) {
    if (name == entries_[i].name) return i;
  }
  return -1;
}

int SymbolTable::addVariable(std::string_view name) {
  if (name.empty() || name.size() > 7) return -1;
  if (int existing = find(name); existing >= 0) return existing;
  if (count_ == kSymbolCapacity) {
    platform::showMessage(messageText(MessageId::TooManySymbols));
    return -1;
  }
  Symbol& s = entries_[count_];
  s = Symbol{};
  copyName(s.name, name);
  return count_++;
}

void SymbolTable::clearUses() {
  for (int i = 0; i < count_; ++i) entries_[i].uses = 0;
}

int SymbolTable::usesOf(std::string_view name) const {
  int index = find(name);
  return index < 0 ? 0 : entries_[index].uses;
}

int SymbolTable::findUsedFunction(int32_t mask) const {
  for (int i = 0; i < count_; ++i) {
    const Symbol& s = entries_[i];
    // The kind is tested first because a variable's `builtin` is -1, which must not index the
    // table.
    if (s.kind == SymbolKind::Function && s.uses > 0 && ((*builtins_)[s.builtin].flags & mask) != 0) return i;
  }
  return -1;
}

}  // namespace zarno::language
