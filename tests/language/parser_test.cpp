/*
 * Parses short statements and compares a prefix dump of the tree, the first error message and the
 * text left over with expected values. A helper runs parseStatement with a fresh symbol table and
 * copies the results into strings, so they outlive the tree and its symbols. The remaining tests
 * call the parser directly or watch the message sink, to cover consecutive statements, the limit
 * on user variables and very deep nesting.
 */
#include "language/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "support/tree_dump.h"

namespace zarno::language {
namespace {

using testing::dumpTree;

struct Parsed {
  std::string tree;     // prefix dump, empty on failure
  std::string message;  // the first error
  std::string rest;     // the text after the statement
};

Parsed parse(const char* text) {
  SymbolTable symbols;
  ParseError error;
  // parseStatement advances this pointer, so afterwards it marks where the next statement would
  // start.
  const char* position = text;
  ExprTree tree = parseStatement(position, symbols, error);
  // A failed parse gives an empty tree, which shows up here as an empty dump.
  return {tree ? dumpTree(tree.root(), symbols) : "", std::string(error.message()), position};
}

TEST(Parser, GrammarAndPrecedence) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"x+y*2", "(seq (+ x (* y 2)) _)"},
      {"x<<y<t", "(seq (<< x (< y t)) _)"},
      {"x|y&&t", "(seq (&& (| x y) t) _)"},
      {"x-y-t", "(seq (- (- x y) t) _)"},
      {"t?x:y?X:Y", "(seq (?: x (?: X Y y) t) _)"},
      {"-x*!y", "(seq (* (neg x) (! y)) _)"},
      {"~~x", "(seq (~ (~ x)) _)"},
      {"[x,y]+{x+1,y}", "(seq (+ ([] x y) ({} (+ x 1) y)) _)"},
      {"pal(3)", "(seq (call pal (arg 3 _)) _)"},
      {"pal(3,t)", "(seq (call pal (arg 3 (arg t _))) _)"},
      {"a=x,a=a*2,a", "(seq (decl a x) (seq (= a (* a 2)) (seq a _)))"},
      {"foo+1", "(seq (+ foo 1) _)"},
      {"r=x", "(seq (= r x) _)"},
      {"sin(x\r\n+y)", "(seq (call sin (arg (+ x y) _)) _)"},
      {"yr=yrot(x,y,t),[x,y]", "(seq (decl yr (call yrot (arg x (arg y (arg t _))))) (seq ([] x y) _))"},
  };
  // The dump lists children in stored order with _ for an absent one, so ?: shows its two results
  // before its condition. In "x<<y<t" the comparison binds tighter than the shift. The first
  // assignment to `a` is a decl and the second a plain =, while `r` is already known to a new
  // symbol table and gets = at once.
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.tree, c.tree) << c.text;
    EXPECT_EQ(p.message, "") << c.text;
  }
}

TEST(Parser, TheTokenThatEndsAStatementIsConsumed) {
  struct Case {
    const char* text;
    const char* rest;
  } cases[] = {
      {"x;y", "y"},
      {"x y+1", "+1"},     // the stray identifier ends the statement
      {"x(3)", "3)"},      // so does the parenthesis after a variable
      {"x", ""},
      {"x;", ""},
      {"a=x=y", "y"},      // the second `=` ends it
  };
  // A caller that goes on from the returned position does not see the ending token again: in "x
  // y+1" the `y` is gone and the next statement starts at the plus.
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_NE(p.tree, "") << c.text;
    EXPECT_EQ(p.rest, c.rest) << c.text;
  }
}

TEST(Parser, ErrorMessagesAndTheirDetail) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1+foo", "Unknown identifier: foo"},
      {"sin()", "Unknown thangsin()"},
      {"sin(x,y)", "Incorrect number of arguments to function sin"},
      {"xrot(x,y)", "Incorrect number of arguments to function xrot"},
      {"pal(1,2,3)", "Incorrect number of arguments to function pal"},
      {"sin(x", "Right parenthesis expectedsin(x"},
      {"sin x", "Left parenthesis expectedsin x"},
      {"sin", "Expression not completesin"},
      {"(x+1", "Right parenthesis expected(x+1"},
      {"[x y]", "Comma Expected[x y]"},
      {"[x,y", "Right bracket expected[x,y"},
      {"{x,y]", "Right brace expected{x,y]"},
      {"c?a", "Colon expectedc?a"},
      {"x+", "Expression not completex+"},
      {"", "Expression not complete"},
      {"   ", "Expression not complete   "},
      {")", "Unknown thang)"},
      {"\"text\"", "Unknown thang\"text\""},
      {"x=;", "Unknown thangx=;"},
      {"x+abcdefgh", "Identifier too longx+abcdefgh"},
      {"x_1", "Unknown character: _"},   // a bad character right after an operand fails too
      {"x#y", "Unknown character: #"},
      {"x+1.5", "Unknown character: ."},
      {"foo+1=3", "Variable expected before =foo+1=3"},
  };
  // Identifier, argument-count and character errors name just the culprit; the others append the
  // statement text directly, which is why "Unknown thang" runs into "sin()". An unknown name fails
  // in "1+foo", although "foo+1" above declares it.
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.tree, "") << c.text;
    EXPECT_EQ(p.message, c.message) << c.text;
  }
}

TEST(Parser, DetailRunsFromTheStatementStartToTheEndOfTheInput) {
  const char* text = "x; sin(y; z";
  SymbolTable symbols;
  ParseError error;
  const char* position = text;
  // The first parse records no error, so the same ParseError can serve the second one.
  ASSERT_TRUE(parseStatement(position, symbols, error));
  SymbolTable second;
  EXPECT_FALSE(parseStatement(position, second, error));
  // The detail starts with the blank after the first semicolon and runs past the second one.
  EXPECT_EQ(error.message(), "Right parenthesis expected sin(y; z");
}

TEST(Parser, TwentyEightUserVariablesFitAndTheNextOneIsRefused) {
  std::vector<std::string> shown;
  // The sink refers to the local vector, so it has to be put back before the test returns. The
  // checks in between use EXPECT, which does not leave the function early.
  platform::MessageSink previous = platform::setMessageSink([&](std::string_view text) { shown.emplace_back(text); });
  std::string text;
  for (int i = 0; i < 28; ++i) text += "v" + std::to_string(i) + "=1,";
  // Reading v0 at the end needs no new slot, so exactly 28 variables are in use.
  Parsed full = parse((text + "v0").c_str());
  EXPECT_NE(full.tree, "");
  EXPECT_TRUE(shown.empty());

  // Here `w` would be the 29th variable: the user sees an unknown identifier, and the sink
  // receives the internal message.
  Parsed over = parse((text + "w=1").c_str());
  platform::setMessageSink(std::move(previous));
  EXPECT_EQ(over.message, "Unknown identifier: w");
  EXPECT_EQ(shown, std::vector<std::string>{"INTERNAL ERROR: Too many symbols"});
}

TEST(Parser, DeepNestingFailsWithAMessageInsteadOfOverflowingTheStack) {
  auto nested = [](int depth, const char* open, const char* inner, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Moderate nesting has to keep working, for parentheses as well as for unary operators.
  EXPECT_NE(parse(nested(200, "(", "x", ")").c_str()).tree, "");
  EXPECT_NE(parse(nested(200, "-", "x", "").c_str()).tree, "");
  // Each text nests through a different construct: parentheses, call arguments, unary minus,
  // bracket pairs and conditional branches. A depth check missing from one of these paths would
  // exhaust the stack.
  for (const std::string& text : {nested(50000, "(", "x", ")"), nested(50000, "sin(", "x", ")"),
                                  nested(50000, "-", "x", ""), nested(50000, "[", "x", ",y]"),
                                  nested(50000, "x?", "1", ":2")}) {
    Parsed p = parse(text.c_str());
    EXPECT_EQ(p.tree, "");
    // rfind with position 0 tests for a prefix. The detail repeats the huge input, so a failure
    // prints just the first 40 characters.
    EXPECT_EQ(p.message.rfind("Expression nested too deeply", 0), 0u) << p.message.substr(0, 40);
  }
}

}  // namespace
}  // namespace zarno::language
