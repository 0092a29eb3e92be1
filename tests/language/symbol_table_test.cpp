/*
 * Pins down how the symbol table numbers its entries and counts their uses. A new table has a
 * fixed layout, functions first and then predefined variables, and variables added later follow
 * it. Lookups by name and by PredefinedVariable must agree on the index, and findUsedFunction
 * depends on the use counts stored in the entries.
 */
#include "language/symbol_table.h"

#include <gtest/gtest.h>

#include <iterator>

namespace zarno::language {
namespace {

TEST(SymbolTable, FreshTableHoldsBuiltinsThenPredefinedVariables) {
  SymbolTable table;
  // Functions take indexes 0 to 28 and the 15 predefined variables 29 to 43, which makes 44.
  EXPECT_EQ(table.count(), 44);
  EXPECT_EQ(table.find("sin"), 0);
  EXPECT_EQ(table.find("yrot"), 28);
  EXPECT_EQ(table.find("x"), 29);
  EXPECT_EQ(table.find("p"), 43);
  EXPECT_EQ(table.find("X"), 34);  // names are case-sensitive
  EXPECT_EQ(table.entry(0).kind, SymbolKind::Function);
  EXPECT_EQ(table.entry(0).locationClass, kLocationFunction);
  EXPECT_EQ(table.entry(29).kind, SymbolKind::Variable);
  EXPECT_EQ(table.entry(29).locationClass, kLocationNone);
  EXPECT_EQ(table.entry(29).slot, -1);
  EXPECT_STREQ(table.builtinOf(table.entry(24)).name, "pal");
}

// Code names predefined variables by PredefinedVariable; each must be the table's symbol of
// that name, a variable, whatever order the table is built in.
TEST(SymbolTable, PredefinedVariablesAreWhereTheirNamesAre) {
  const SymbolTable table;
  struct Case {
    PredefinedVariable variable;
    const char* name;
  } cases[] = {
      {PredefinedVariable::LowerX, "x"}, {PredefinedVariable::LowerY, "y"}, {PredefinedVariable::LowerT, "t"},
      {PredefinedVariable::Xm, "xm"},    {PredefinedVariable::Ym, "ym"},    {PredefinedVariable::UpperX, "X"},
      {PredefinedVariable::UpperY, "Y"}, {PredefinedVariable::UpperT, "T"}, {PredefinedVariable::R, "r"},
      {PredefinedVariable::G, "g"},      {PredefinedVariable::B, "b"},      {PredefinedVariable::H, "h"},
      {PredefinedVariable::S, "s"},      {PredefinedVariable::L, "l"},      {PredefinedVariable::P, "p"},
  };
  // Stops the build when a predefined variable is added without a line in the list above.
  static_assert(std::size(cases) == kPredefinedVariableCount);
  for (const Case& c : cases) {
    EXPECT_EQ(table.find(c.name), symbolIndex(c.variable)) << c.name;
    EXPECT_EQ(&table.entry(c.variable), &table.entry(symbolIndex(c.variable))) << c.name;
    EXPECT_EQ(table.entry(c.variable).kind, SymbolKind::Variable) << c.name;
  }
}

TEST(SymbolTable, AddVariable) {
  SymbolTable table;
  // The first new name gets the index after the 44 fixed entries; adding a known name gives back
  // its existing index.
  EXPECT_EQ(table.addVariable("foo"), 44);
  EXPECT_EQ(table.addVariable("foo"), 44);
  EXPECT_EQ(table.addVariable("x"), 29);
  // Eight characters are too many for a name, so nothing is added.
  EXPECT_EQ(table.addVariable("toolong8"), -1);
  EXPECT_EQ(table.find("nope"), -1);
}

TEST(SymbolTable, UseCountsAndUsedFunctions) {
  SymbolTable table;
  EXPECT_EQ(table.usesOf("fft"), 0);
  EXPECT_EQ(table.findUsedFunction(kBuiltinReadsSpectrum), -1);
  table.entry(table.find("bass")).uses = 2;
  table.entry(table.find("fft")).uses = 1;
  table.entry(table.find("xm")).uses = 3;
  // Both bass and fft are in use here, and the larger count of bass does not matter. xm is a
  // variable and is not considered.
  EXPECT_EQ(table.findUsedFunction(kBuiltinReadsSpectrum), table.find("fft"));  // first in index order
  EXPECT_EQ(table.findUsedFunction(kBuiltinReadsVolume), -1);
  EXPECT_EQ(table.usesOf("xm"), 3);
  EXPECT_EQ(table.usesOf("unknown"), 0);
  table.clearUses();
  EXPECT_EQ(table.usesOf("xm"), 0);
  // With every flag bit set in the mask, -1 shows that clearing reached the functions as well as
  // xm.
  EXPECT_EQ(table.findUsedFunction(~0), -1);
}

}  // namespace
}  // namespace zarno::language
