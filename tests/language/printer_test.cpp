/*
 * Checks that an expression tree prints as text which parses back to the same tree. The listed
 * cases go from text to tree to text; the random test goes from a generated tree to text and back,
 * and sameTree compares the two. Nodes refer to symbols by index, so a tree is printed with the
 * SymbolTable it was built against. Exchanged operands leave a swapped mark on their node, which
 * both the printer and sameTree must undo.
 */
#include "language/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "language/parser.h"
#include "support/random_tree.h"
#include "support/tree_dump.h"

namespace zarno::language {
namespace {

struct Statement {
  SymbolTable symbols;
  ExprTree tree;
};

// Returns the table together with the tree, since printing needs both. The check is EXPECT because
// gtest's ASSERT macros do not work in a function that returns a value.
Statement parsed(const char* text) {
  Statement s;
  ParseError error;
  s.tree = parseStatement(text, s.symbols, error);
  EXPECT_TRUE(s.tree) << error.message();
  return s;
}

std::string reprint(const char* text) {
  Statement s = parsed(text);
  return printToString(s.tree.root(), s.symbols);
}

TEST(Printer, PrintsWithoutBlanksAndWithTheParenthesesPrecedenceNeeds) {
  // In this language < binds tighter than <<: x<<(y<t) loses its parentheses, (x<<y)<t keeps them.
  // Subtraction groups to the left, so (x-y)-t becomes x-y-t while x-(y-t) must stay.
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"p = pal(16)", "p=pal(16)"},
      {"yr = yrot(x, y, t), [x, y]", "yr=yrot(x,y,t),[x,y]"},
      {"(x<<y)<t", "(x<<y)<t"},
      {"x<<(y<t)", "x<<y<t"},
      {"-(x+y)", "-(x+y)"},
      {"--7", "--7"},
      {"x-(y-t)", "x-(y-t)"},
      {"(x-y)-t", "x-y-t"},
      {"(x*y)%(t+1)", "x*y%(t+1)"},
      {"t?x:y?X:Y", "t?x:y?X:Y"},
      {"(t?x:y)?X:Y", "(t?x:y)?X:Y"},
      {"(a=1)?2:3", "(a=1)?2:3"},
      {"(t?x:y)+1", "(t?x:y)+1"},
      {"(a=x)=y", "(a=x)=y"},
      {"sin(a=3)+{x,y}", "sin(a=3)+{x,y}"},
      {"x&&(y||t)", "x&&(y||t)"},
      {"!x<y", "!x<y"},
      {"!(x<y)", "!(x<y)"},
      {"x*y/(t+1)", "x*y/(t+1)"},
      // A name the parser declared at a parenthesised assignment keeps its parentheses where
      // it first occurs; its declaration or any later occurrence needs none.
      {"(q)=3,x+(xy)+q", "(q)=3,x+(xy)+q"},
      {"foo+1", "(foo)+1"},
      {"a=x,a=a*2,a", "a=x,a=a*2,a"},
      {"x-(u*10)+u", "x-(u)*10+u"},
      {"-2147483648/-1+x", "-2147483648/-1+x"},  // a fixed point, not a growing row of minus signs
  };
  for (const Case& c : cases) EXPECT_EQ(reprint(c.text), c.printed) << c.text;
}

TEST(Printer, NegativeNumbersKeepTheirSign) {
  SymbolTable symbols;
  // Built by hand because the parser reads -5 as a Negate over 5, not as this Number node.
  auto* x = new ExprNode(NodeKind::Variable);
  x->symbol = symbols.find("x");
  ExprTree tree(new ExprNode(NodeKind::Sequence, new ExprNode(NodeKind::Subtract, x, ExprNode::number(-5))));
  EXPECT_EQ(printToString(tree.root(), symbols), "x--5");
}

// Exchanges the operands of a binary node the way the code generator does.
void exchange(ExprNode* node) {
  std::swap(node->child[0], node->child[1]);
  node->swapped ^= 1;
}

TEST(Printer, AnExchangedOperatorPrintsAsWritten) {
  for (const char* text : {"(x+1)*(y/(t+1))", "x+y+sin(x*y)", "x*(y*t)", "x-y+(t-1)"}) {
    Statement s = parsed(text);
    ExprNode* root = s.tree.root()->child[0];
    std::string before = printToString(s.tree.root(), s.symbols);
    exchange(root);
    EXPECT_EQ(printToString(s.tree.root(), s.symbols), before) << text;
    // After the exchange, child[1] is the operand written first. The leaf x of x*(y*t) has no
    // second child and is skipped; x-y in x-y+(t-1) would print as y-x if its mark were ignored.
    if (root->child[1]->child[1] != nullptr && root->child[1]->kind != NodeKind::Call) {
      exchange(root->child[1]);
      EXPECT_EQ(printToString(s.tree.root(), s.symbols), before) << text;
    }
  }
}

TEST(Printer, FailsRatherThanCutsWhenTheTextDoesNotFit) {
  Statement s = parsed("x+y");
  char buffer[16];
  // The text and suffix take 5 characters and the terminator one more, so 6 is the smallest size
  // that fits.
  EXPECT_EQ(print(s.tree.root(), s.symbols, buffer, 6, "; "), 5);
  EXPECT_STREQ(buffer, "x+y; ");
  EXPECT_EQ(print(s.tree.root(), s.symbols, buffer, 5, "; "), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(print(nullptr, s.symbols, buffer, 16, "; "), 0);  // no suffix after an empty text
  EXPECT_STREQ(buffer, "");
}

// Structural equality after a print/parse round trip: a negative Number comes back as the
// Negate of its magnitude; exchanged operands come back in text order.
bool sameTree(const ExprNode* original, const ExprNode* reparsed) {
  if (original == nullptr || reparsed == nullptr) return original == reparsed;
  // INT32_MIN is left out because its magnitude does not fit int32_t. The unsigned subtraction
  // turns -5 into 5 without signed overflow.
  if (original->kind == NodeKind::Number && original->value() < 0 && original->value() != INT32_MIN) {
    return reparsed->kind == NodeKind::Negate && reparsed->child[0]->kind == NodeKind::Number &&
           reparsed->child[0]->value() == static_cast<int32_t>(0u - static_cast<uint32_t>(original->value()));
  }
  if (original->kind != reparsed->kind || original->symbol != reparsed->symbol) return false;
  if (original->kind == NodeKind::Number) return original->value() == reparsed->value();
  for (int i = 0; i < 3; ++i) {
    // A swapped node stores text operands 0 and 1 at 1 and 0; a third child stays at 2.
    int stored = original->swapped && i < 2 ? i ^ 1 : i;
    if (!sameTree(original->child[stored], reparsed->child[i])) return false;
  }
  return true;
}

TEST(Printer, RandomTreesReparseToTheSameTree) {
  testing::RandomTreeGenerator generator(20261218);
  std::mt19937 coin(7);
  for (int i = 0; i < 5000; ++i) {
    SymbolTable symbols;
    ExprTree tree = generator.statement(symbols);
    // Exchange some commutative operands, as compilation does.
    walk(tree.root(), [](ExprNode* node, void* context) {
      auto& flip = *static_cast<std::mt19937*>(context);
      if ((node->kind == NodeKind::Add || node->kind == NodeKind::Multiply) && flip() % 2 == 0) exchange(node);
      return kAllChildren;
    }, &coin, false);
    std::string text = printToString(tree.root(), symbols);

    // Symbol indexes are compared across both tables, so new names must be declared in the same
    // order on reparsing.
    SymbolTable reparsedSymbols;
    ParseError error;
    const char* position = text.c_str();
    ExprTree reparsed = parseStatement(position, reparsedSymbols, error);
    ASSERT_TRUE(reparsed) << text << "\n" << error.message();
    // parseStatement moves position past what it read, so this proves that the whole text was one
    // statement.
    EXPECT_EQ(*position, '\0') << text;
    ASSERT_TRUE(sameTree(tree.root(), reparsed.root()))
        << text << "\n" << testing::dumpTree(reparsed.root(), reparsedSymbols);
  }
}

}  // namespace
}  // namespace zarno::language
