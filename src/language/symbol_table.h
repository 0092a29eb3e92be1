#pragma once
// The symbols of one statement: the 29 built-in functions, the 15 predefined variables and at
// most 28 user variables, in that index order.

#include <array>
#include <cstdint>
#include <string_view>

#include "language/builtin_functions.h"

namespace zarno::language {

enum class SymbolKind : int32_t { Variable = 0, Function = 2 };

inline constexpr int32_t kLocationNone = 0x8000;
inline constexpr int32_t kLocationFunction = 1;
inline constexpr int32_t kLocationEsi = 0x40;

struct Symbol {
  SymbolKind kind = SymbolKind::Variable;
  char name[8] = {};  // 1 to 7 characters, case-sensitive
  int32_t uses = 0;   // tree nodes referring to the symbol, counted before compilation
  int32_t builtin = -1;  // row of the built-in table, functions only
  int32_t locationClass = kLocationNone;
  int32_t slot = -1;
};

inline constexpr int kSymbolCapacity = 72;
inline constexpr int kFirstPredefinedVariable = kBuiltinCount;  // index of `x`
inline constexpr int kPredefinedVariableCount = 15;
inline constexpr int kFirstUserVariable = kFirstPredefinedVariable + kPredefinedVariableCount;
// Predefined variables in index order, from kFirstPredefinedVariable.
inline constexpr std::array<const char*, kPredefinedVariableCount> kPredefinedVariables = {
    "x", "y", "t", "xm", "ym", "X", "Y", "T", "r", "g", "b", "h", "s", "l", "p"};

class SymbolTable {
 public:
  SymbolTable();  // the built-ins and predefined variables

  int count() const { return count_; }
  // Index of the first symbol named `name`, or -1.
  int find(std::string_view name) const;
  // Index of `name`, added as a variable when unknown; -1 for a name longer than 7 characters
  // or when the table is full (which also shows "INTERNAL ERROR: Too many symbols").
  int addVariable(std::string_view name);
  Symbol& entry(int index) { return entries_[index]; }
  const Symbol& entry(int index) const { return entries_[index]; }
  const BuiltinFunction& builtinOf(const Symbol& function) const { return (*builtins_)[function.builtin]; }
  void clearUses();
  // Use count of `name`; 0 when unknown.
  int usesOf(std::string_view name) const;
  // Index of the first function with uses whose built-in flags share a bit with `mask`, or -1.
  int findUsedFunction(int32_t mask) const;

 private:
  const std::array<BuiltinFunction, kBuiltinCount>* builtins_;
  std::array<Symbol, kSymbolCapacity> entries_;
  int count_ = 0;
};

}  // namespace zarno::language
