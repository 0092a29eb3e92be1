/*
 * Mutates parsed or randomly generated statements with seeded generators and checks what the edits
 * leave behind. The central check prints a mutated tree, parses the text back, compares the two
 * trees and compiles both. Other tests pin the probability scaling, the number of random draws,
 * which functions a call may turn into, and when a declaring variable must survive. Compiling can
 * exchange the operands of a commutative operator, so trees are compared before they are compiled,
 * and mutation has to cope with trees that were compiled earlier.
 */
#include "language/mutation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "codegen/statement_compiler.h"
#include "language/builtin_functions.h"
#include "language/node_kind_info.h"
#include "language/parser.h"
#include "language/printer.h"
#include "support/random_tree.h"
#include "support/sharing_switch.h"
#include "support/tree_dump.h"

namespace zarno::language {
namespace {

using codegen::StatementProgram;

constexpr int kRates[] = {kMutationRateLow, kMutationRateNormal, kMutationRateHigh};

// A parse failure is reported with EXPECT because ASSERT cannot return from a function with a
// result; the caller then gets a program whose tree is empty.
StatementProgram parsed(const char* text) {
  StatementProgram program;
  program.symbols = std::make_unique<SymbolTable>();
  ParseError error;
  const char* position = text;
  program.tree = parseStatement(position, *program.symbols, error);
  EXPECT_TRUE(program.tree) << text << ": " << error.message();
  return program;
}

std::string textOf(const StatementProgram& program) { return printToString(program.tree.root(), *program.symbols); }

StatementProgram mutated(const char* text, int rate, uint32_t seed) {
  StatementProgram program = parsed(text);
  RandomGenerator generator(seed);
  // mutateTree returns true even when no edit took place, so this does not show that the text
  // changed.
  EXPECT_TRUE(mutateTree(program.tree, *program.symbols, rate, generator));
  return program;
}

TEST(Chance, TheRateMovesThePercentageHalfwayToAHundredOrHalvesIt) {
  struct Case {
    int p;
    int low, normal, high;
  } cases[] = {
      {10, 5, 10, 55}, {12, 6, 12, 56}, {20, 10, 20, 60}, {30, 15, 30, 65}, {33, 16, 33, 66}, {80, 40, 80, 90},
      {0, 0, 0, 50},   {100, 50, 100, 100},
  };
  SymbolTable symbols;
  for (const Case& c : cases) {
    for (int rate : kRates) {
      // The percentages round down: 33 becomes 16 at the low rate and (33 + 100) / 2 = 66 at the
      // high one.
      const int expected = rate == kMutationRateLow ? c.low : rate == kMutationRateNormal ? c.normal : c.high;
      // The twin starts from the same seed, so it foretells the draw that chance() makes.
      RandomGenerator generator(c.p * 7 + rate), twin(c.p * 7 + rate);
      MutationContext context{rate, false, symbols, generator};
      // Enough draws that every remainder, the ones on either side of the threshold included,
      // comes up many times.
      int mismatches = 0;
      // One draw per call is part of the contract: an extra draw would put the two generators out
      // of step and show up as mismatches.
      for (int i = 0; i < 5000; ++i) mismatches += chance(context, c.p) != (twin.next() % 100 < expected);
      EXPECT_EQ(mismatches, 0) << "p=" << c.p << " rate=" << rate;
      // Asking for a chance must not mark the tree as mutated; that is left to the edits.
      EXPECT_FALSE(context.mutated);
    }
  }
}

TEST(MutateTree, TheSameSeedGivesTheSameTree) {
  const char* text = "a=x*y+3,b=sin(a)/(t%7)+[x,y]-theta(x,a),b<<2?lopass(b,3):{a,b&t}";
  std::set<std::string> results;
  for (int rate : kRates) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      // Two separate parses keep the first mutation from affecting the second tree.
      StatementProgram first = parsed(text), second = parsed(text);
      RandomGenerator a(seed), b(seed);
      mutateTree(first.tree, *first.symbols, rate, a);
      mutateTree(second.tree, *second.symbols, rate, b);
      EXPECT_EQ(textOf(first), textOf(second)) << seed;
      // Equal next values show that both runs left their generators in the same state, which equal
      // text alone would not prove.
      EXPECT_EQ(a.next(), b.next()) << "both drew as often, seed " << seed;
      results.insert(textOf(first));
    }
  }
  // Three rates with forty seeds give at most 120 texts, so more than half must differ.
  EXPECT_GT(results.size(), 60u);  // and the draws do steer it
}

TEST(MutateTree, ASmallTreeAtTheLowRateGivesUpAfterAHundredWalks) {
  // A lone Number reaches its edit only when a walk's one draw passes chance(20), 10% at the low
  // rate; look for a seed whose first hundred draws all miss.
  uint32_t seed = 1;
  // A hundred misses in a row have a chance of 0.9^100, about one seed in 38,000, so the search
  // normally ends far below the limit asserted in the loop.
  for (;; ++seed) {
    RandomGenerator probe(seed);
    int misses = 0;
    while (misses < 100 && probe.next() % 100 >= 10) ++misses;
    if (misses == 100) break;
    ASSERT_LT(seed, 10'000'000u);
  }
  StatementProgram program = parsed("7");
  RandomGenerator generator(seed), twin(seed);
  // Giving up still counts as success, although the tree is unchanged.
  EXPECT_TRUE(mutateTree(program.tree, *program.symbols, kMutationRateLow, generator));
  EXPECT_EQ(textOf(program), "7");
  for (int i = 0; i < 100; ++i) twin.next();
  // After skipping a hundred draws the twin must agree on the next one; a different number of
  // walks, or a second draw in a walk, would break this.
  EXPECT_EQ(generator.next(), twin.next()) << "one draw per walk, a hundred walks";

  // Otherwise the walks stop at the first edit: a Number either drifts or turns into x, y or t.
  std::set<std::string> seen;
  for (uint32_t other = 1; other <= 300; ++other) seen.insert(textOf(mutated("7", kMutationRateLow, other)));
  EXPECT_TRUE(seen.count("x") && seen.count("y") && seen.count("t") && seen.count("7")) << seen.size();
  for (const std::string& text : seen) {
    if (text == "x" || text == "y" || text == "t") continue;
    const int value = std::stoi(text);
    // The accepted drift runs from 20 below the original 7 to 19 above it.
    EXPECT_TRUE(value >= -13 && value <= 26) << text;
  }
}

TEST(MutateTree, APaletteStatementChangesOnlyInsideThePalArgument) {
  int changed = 0;
  for (int rate : kRates) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      StatementProgram program = mutated("p=pal(3)", rate, seed);
      // The path runs from the sequence root to the assignment, its right-hand side, and the first
      // argument node, whose child 0 is the argument's value.
      const ExprNode* root = program.tree.root();
      ASSERT_EQ(root->child[0]->kind, NodeKind::Assign);
      ASSERT_EQ(root->child[0]->child[1]->kind, NodeKind::Call);
      const ExprNode* argument = root->child[0]->child[1]->child[0];
      ASSERT_NE(argument, nullptr);
      const std::string leaf = testing::dumpTree(argument->child[0], *program.symbols);
      // Only the argument's own dump is spliced into the expected text, so an edit anywhere else
      // makes the comparison fail.
      EXPECT_EQ(testing::dumpTree(root, *program.symbols), "(seq (= p (call pal (arg " + leaf + " _))) _)") << seed;
      changed += leaf != "3";
    }
  }
  // Guards against a vacuous pass, in which the argument would never change over the 900 runs.
  EXPECT_GT(changed, 100);
}

TEST(MutateTree, ACallBecomesOnlyAFunctionWithNoMoreArgumentsThatReadsSoundWhenItDid) {
  struct Case {
    const char* text;
    int arguments;
    std::set<std::string> reachable;  // every function the call may become, itself included
  } cases[] = {
      {"sin(x)", 1, {"sin", "cos", "tan", "asin", "acos", "atan", "dsin", "decay", "decay2", "decay3", "abs", "exp",
                     "rand", "peg", "sqrt", "snd", "sndl", "sndr", "fft", "vol", "saw", "tri", "bass"}},
      {"snd(x)", 1, {"snd", "sndl", "sndr", "fft", "vol", "bass"}},
      {"lopass(x,y)", 2, {"snd", "sndl", "sndr", "fft", "vol", "bass", "lopass"}},
      {"theta(x,y)", 2, {"sin", "cos", "tan", "asin", "acos", "atan", "dsin", "decay", "decay2", "decay3", "abs",
                         "exp", "rand", "peg", "sqrt", "snd", "sndl", "sndr", "fft", "vol", "saw", "tri", "bass",
                         "theta", "rad", "lopass"}},
      {"pal(3,x)", 2, {"pal"}},
      {"xrot(x,y,t)", 3, {"xrot"}},
  };
  // The sets are compared for equality, so each listed function has to turn up within 2000 seeds
  // and no other may. The sound rule works one way: sin(x) may become snd, but snd(x) may not
  // become sin.
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
      StatementProgram program = mutated(c.text, kMutationRateHigh, seed);
      const ExprNode* call = program.tree.root()->child[0];
      ASSERT_EQ(call->kind, NodeKind::Call) << c.text;
      // A call's symbol serves directly as its index in the builtin function table.
      const BuiltinFunction& function = kBuiltinFunctions[call->symbol];
      seen.insert(function.name);
      // An argument chain longer than the new function's is cut to its length.
      int count = 0;
      // Arguments form a chain: child 0 of each link is the value and child 1 the next link.
      for (const ExprNode* argument = call->child[0]; argument != nullptr; argument = argument->child[1]) ++count;
      // When theta(x,y) becomes sin, which takes one argument, just one link may remain.
      EXPECT_EQ(count, std::min(c.arguments, function.maxArgs)) << c.text << " -> " << textOf(program);
    }
    EXPECT_EQ(seen, c.reachable) << c.text;
  }
}

// Structural equality of a mutated tree and the tree its text parses back to. Variables compare
// by name (a user variable the mutation dropped renumbers the later ones); a negative Number
// comes back as the Negate of its magnitude; exchanged operands come back in text order.
bool sameTree(const ExprNode* original, const SymbolTable& originalSymbols, const ExprNode* reparsed,
              const SymbolTable& reparsedSymbols) {
  // Two absent children match; one absent child is a difference.
  if (original == nullptr || reparsed == nullptr) return original == reparsed;
  // INT32_MIN is excluded because its magnitude does not fit in int32_t, so it has to come back as
  // a Number. A value such as -5 comes back as Negate over 5.
  if (original->kind == NodeKind::Number && original->value() < 0 && original->value() != INT32_MIN) {
    return reparsed->kind == NodeKind::Negate && reparsed->child[0]->kind == NodeKind::Number &&
           reparsed->child[0]->value() == static_cast<int32_t>(0u - static_cast<uint32_t>(original->value()));
  }
  if (original->kind != reparsed->kind) return false;
  if (original->kind == NodeKind::Number) return original->value() == reparsed->value();
  if (original->kind == NodeKind::Variable) {
    return std::string(originalSymbols.entry(original->symbol).name) == reparsedSymbols.entry(reparsed->symbol).name;
  }
  // For a call this compares the function; kinds that name nothing should both hold kNoSymbol.
  if (original->symbol != reparsed->symbol) return false;
  for (int i = 0; i < 3; ++i) {
    // i ^ 1 turns 0 into 1 and 1 into 0, reading exchanged operands in text order; child 2 is
    // never exchanged. The reparsed side is read as stored, so it must not have been compiled yet.
    const int stored = original->swapped && i < 2 ? i ^ 1 : i;
    if (!sameTree(original->child[stored], originalSymbols, reparsed->child[i], reparsedSymbols)) return false;
  }
  return true;
}

// Prints the program, parses the text back and compiles both: the text must give the tree the
// mutation left.
void expectTextMatchesTree(StatementProgram& program, const std::string& context) {
  // The comparison has to come before the two compile calls, since compiling may exchange
  // operands. The program is left compiled, which is the state the next generation of the random
  // test starts from.
  const std::string text = textOf(program);
  StatementProgram reparsed = parsed(text.c_str());
  ASSERT_TRUE(reparsed.tree) << context << "\n" << text;
  ASSERT_TRUE(sameTree(program.tree.root(), *program.symbols, reparsed.tree.root(), *reparsed.symbols))
      << context << "\n" << text << "\n" << testing::dumpTree(program.tree.root(), *program.symbols) << "\n"
      << testing::dumpTree(reparsed.tree.root(), *reparsed.symbols);
  ASSERT_TRUE(codegen::compileStatement(program)) << context << "\n" << text;
  ASSERT_TRUE(codegen::compileStatement(reparsed)) << context << "\n" << text;
}

int usesOf(const StatementProgram& program, const char* name) {
  struct Count {
    int symbol;
    int uses = 0;
  } count{program.symbols->find(name)};
  // The callback has no captures, so the counter travels through the data pointer.
  walk(program.tree.root(), [](ExprNode* node, void* data) {
    auto& c = *static_cast<Count*>(data);
    c.uses += node->kind == NodeKind::Variable && node->symbol == c.symbol;
    return kAllChildren;
  }, &count, false);
  return count.uses;
}

TEST(MutateTree, AUseThatDeclaresAVariableIsKeptWhileTheNameOccursLater) {
  struct Case {
    const char* text;
    bool mayDropA;  // whether `a` may disappear from the text
  } cases[] = {
      {"x+(a=y),a", false},       // the + edit would free the Declare
      {"theta(x,a=y),a", false},  // the call edit would cut it
      {"a+1,a*2", false},         // `a` is declared by its first read
      {"x+(a=y),x", true},        // nothing names `a` afterwards
      {"theta(x,a=y),x", true},
  };
  // The flag gathers over all rates and seeds. A false case must keep `a` every time, and a true
  // case must lose it at least once, which shows that the protection is no stricter than needed.
  for (const Case& c : cases) {
    bool dropped = false;
    for (int rate : kRates) {
      for (uint32_t seed = 1; seed <= 600; ++seed) {
        StatementProgram program = mutated(c.text, rate, seed);
        dropped |= usesOf(program, "a") == 0;
        expectTextMatchesTree(program, std::string(c.text) + " seed " + std::to_string(seed));
      }
    }
    EXPECT_EQ(dropped, c.mayDropA) << c.text;
  }
}

TEST(MutateTree, ExchangedOperandsReturnToTextOrderWhenTheOperatorStopsCommuting) {
  int ordered = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    StatementProgram program = parsed("t*y+rand(y)");
    ASSERT_TRUE(codegen::compileStatement(program));
    // This pointer is used again after mutateTree, so the test relies on the operator node being
    // edited in place and not replaced.
    ExprNode* sum = program.tree.root()->child[0];
    // Compiling stored rand(y) as child 0 and t*y as child 1, with the flag recording the
    // exchange.
    ASSERT_EQ(sum->swapped, 1);  // the call went first
    RandomGenerator generator(seed);
    mutateTree(program.tree, *program.symbols, kMutationRateHigh, generator);
    // Covers both an untouched sum and an edit to the other commuting operator, where the exchange
    // may stay.
    if (sum->kind == NodeKind::Add || sum->kind == NodeKind::Multiply) continue;
    ++ordered;
    // Generated code takes child 0 as the left operand, whatever the flag says.
    EXPECT_EQ(sum->swapped, 0) << textOf(program);
    StatementProgram reparsed = parsed(textOf(program).c_str());
    // Checks the left operand on its own: if the flag were cleared without moving the children
    // back, rand(y) would stand where the text has its left side.
    EXPECT_TRUE(sameTree(sum->child[0], *program.symbols, reparsed.tree.root()->child[0]->child[0], *reparsed.symbols))
        << textOf(program);
    expectTextMatchesTree(program, "seed " + std::to_string(seed));
  }
  // Makes sure that enough seeds replaced the operator with one that does not commute.
  EXPECT_GT(ordered, 50);
}

// What mutation must never leave behind, whatever the parser or the printer would make of it.
void expectWellFormed(const ExprNode* root, const SymbolTable& symbols, const std::string& context) {
  // Problems are collected as text so that one failure names everything wrong with the tree.
  struct Check {
    const SymbolTable& symbols;
    std::string problems;
  } check{symbols, {}};
  // walk() takes a mutable node, hence the const_cast; the callback only reads.
  walk(const_cast<ExprNode*>(root), [](ExprNode* node, void* data) {
    auto& c = *static_cast<Check*>(data);
    const bool named = node->kind == NodeKind::Variable || node->kind == NodeKind::Call;
    if (!named && node->symbol != kNoSymbol) c.problems += " stray symbol";
    if (named) {
      const SymbolKind expected = node->kind == NodeKind::Variable ? SymbolKind::Variable : SymbolKind::Function;
      // The range is tested first, so entry() is not asked for an index outside the table.
      if (node->symbol < 0 || node->symbol >= c.symbols.count() || c.symbols.entry(node->symbol).kind != expected) {
        c.problems += " bad symbol";
      }
    }
    // An exchange on an operator that does not commute would reverse its operands in generated
    // code.
    if (node->swapped && !kindInfo(node->kind).commutative) c.problems += " exchanged operands";
    return kAllChildren;
  }, &check, false);
  EXPECT_EQ(check.problems, "") << context;
}

TEST(MutateTree, RandomTreesStayPrintableParsableAndCompilableOverGenerations) {
  testing::RandomTreeGenerator trees(1519);
  testing::SharingSwitch sharing(true);
  for (int rate : kRates) {
    for (int i = 0; i < 500; ++i) {
      StatementProgram program;
      program.symbols = std::make_unique<SymbolTable>();
      program.tree = trees.statement(*program.symbols);
      const std::string original = textOf(program);
      // Alternate trees are compiled with sharing on and off, so both settings meet each rate.
      sharing.set(i % 2 == 0);
      // A renderer's tree has been compiled before it is mutated, and its children are bred on.
      ASSERT_TRUE(codegen::compileStatement(program)) << original;
      // One generator serves all four generations, so each continues the stream where the last
      // stopped.
      RandomGenerator generator(static_cast<uint32_t>(i * 3 + rate));
      for (int generation = 1; generation <= 4; ++generation) {
        const std::string context = original + " rate " + std::to_string(rate) + " generation " +
                                    std::to_string(generation);
        ASSERT_TRUE(mutateTree(program.tree, *program.symbols, rate, generator));
        // Structure is checked first, because printing and compiling rely on valid symbols.
        expectWellFormed(program.tree.root(), *program.symbols, context);
        expectTextMatchesTree(program, context);
        // An ASSERT inside a helper leaves only that helper, so the test has to stop itself here.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace zarno::language
