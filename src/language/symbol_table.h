#pragma once
// The symbols of one statement: the 29 built-in functions, the 15 predefined variables and at
// most 28 user variables, in that index order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The predefined variables by their place in kPredefinedVariables; code that means one of them
// names it here instead of by its text, so that a misspelt name cannot find nothing.
enum class PredefinedVariable : int32_t {
  LowerX, LowerY, LowerT, Xm, Ym, UpperX, UpperY, UpperT, R, G, B, H, S, L, P,
};

// The symbol index of a predefined variable in every symbol table.
constexpr int32_t symbolIndex(PredefinedVariable variable) {
  return kFirstPredefinedVariable + static_cast<int32_t>(variable);
}
constexpr std::string_view nameOf(PredefinedVariable variable) {
  return kPredefinedVariables[static_cast<size_t>(variable)];
}

namespace detail {
constexpr bool predefinedNamesMatch() {
  struct Row {
    PredefinedVariable variable;
    std::string_view name;
  };
  constexpr Row kRows[] = {
      {PredefinedVariable::LowerX, "x"}, {PredefinedVariable::LowerY, "y"}, {PredefinedVariable::LowerT, "t"},
      {PredefinedVariable::Xm, "xm"},    {PredefinedVariable::Ym, "ym"},    {PredefinedVariable::UpperX, "X"},
      {PredefinedVariable::UpperY, "Y"}, {PredefinedVariable::UpperT, "T"}, {PredefinedVariable::R, "r"},
      {PredefinedVariable::G, "g"},      {PredefinedVariable::B, "b"},      {PredefinedVariable::H, "h"},
      {PredefinedVariable::S, "s"},      {PredefinedVariable::L, "l"},      {PredefinedVariable::P, "p"},
  };
  if (std::size(kRows) != kPredefinedVariableCount) return false;
  for (const Row& row : kRows) {
    if (nameOf(row.variable) != row.name) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::predefinedNamesMatch(), "PredefinedVariable and kPredefinedVariables disagree");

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
  int usesOf(PredefinedVariable variable) const { return entries_[symbolIndex(variable)].uses; }
  Symbol& entry(PredefinedVariable variable) { return entries_[symbolIndex(variable)]; }
  const Symbol& entry(PredefinedVariable variable) const { return entries_[symbolIndex(variable)]; }
  // Index of the first function with uses whose built-in flags share a bit with `mask`, or -1.
  int findUsedFunction(int32_t mask) const;

 private:
  const std::array<BuiltinFunction, kBuiltinCount>* builtins_;
  std::array<Symbol, kSymbolCapacity> entries_;
  int count_ = 0;
};

}  // namespace zarno::language
