#include "ui/bene_input_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/bene_library.h"

namespace zarno::ui {
namespace {

// The colour index of each parenthesis, as a string: "0110" for ((x)).
std::string colours(std::string_view text, int depth = 0) {
  std::vector<ParenthesisMark> marks;
  colourParentheses(text, depth, marks);
  std::string out;
  for (const ParenthesisMark& mark : marks) out += static_cast<char>('0' + mark.colour);
  return out;
}

TEST(ParenthesisColours, MatchingPairsShareTheColourOfTheirDepth) {
  struct Case {
    const char* text;
    const char* colours;
  } cases[] = {
      {"((x)+(y))", "011110"},             // outer pair blue, both inner pairs green
      {"((((((x))))))", "012340043210"},   // the sixth level wraps to blue
      {"x)", "4"},                          // one too many closed: red
      {"x))", "43"},
      {")(", "44"},                         // the stray ")" leaves the depth at -1 for "("
      {"no parentheses", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(colours(c.text), c.colours) << c.text;
  // Walked in lines, the depth carries over.
  std::vector<ParenthesisMark> marks;
  const int depth = colourParentheses("sin((x", 0, marks);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(colours("))", depth), "10");
  EXPECT_EQ(marks, (std::vector<ParenthesisMark>{{3, 0}, {4, 1}}));
  EXPECT_EQ(kParenthesisColours[1].green, 128);
}

TEST(InputLists, HoldTheLanguagesNamesInTheirOrder) {
  EXPECT_EQ(kVariableItems.front(), "x");
  EXPECT_EQ(kVariableItems.back(), "p");
  EXPECT_EQ(kOperatorItems[10], "<>");
  EXPECT_EQ(kOperatorItems.back(), "[,]");
  const std::vector<std::string> functions = functionItems();
  ASSERT_EQ(functions.size(), 29u);
  for (const char* item : {"sin(angle)", "theta(x,y)", "pal(palnumber,offset)", "xrot(x,y,angle)", "lopass(value,order)"}) {
    EXPECT_NE(std::find(functions.begin(), functions.end(), item), functions.end()) << item;
  }
  EXPECT_TRUE(std::is_sorted(functions.begin(), functions.end(),
                             [](const std::string& a, const std::string& b) { return library::compareFolded(a, b) < 0; }));
  EXPECT_EQ(functions.front(), "abs(value)");
  EXPECT_EQ(functions.back(), "yrot(x,y,angle)");
  // "decay(" sorts before "decay2(": '(' is below the digits.
  EXPECT_LT(std::find(functions.begin(), functions.end(), "decay(value)"),
            std::find(functions.begin(), functions.end(), "decay2(value)"));
}

TEST(FunctionInsertion, WrapsTheSelectionOrSelectsTheFirstArgument) {
  struct Case {
    const char* text;
    size_t start, end;
    const char* item;
    const char* result;
    const char* selected;
  } cases[] = {
      {"a+b", 0, 3, "abs(value)", "abs(a+b)", ""},
      {"1+x*y", 2, 5, "sin(angle)", "1+sin(x*y)", ""},
      {"1+x*y", 5, 2, "sin(angle)", "1+sin(x*y)", ""},  // a selection made backwards
      {"", 0, 0, "abs(value)", "abs(value)", "value"},
      {"x+", 2, 2, "pal(palnumber,offset)", "x+pal(palnumber,offset)", "palnumber"},
      {"x+", 1, 1, "xrot(x,y,angle)", "xxrot(x,y,angle)+", "x"},
  };
  for (const Case& c : cases) {
    const FunctionInsertion insertion = insertFunction(c.start, c.end, c.item);
    const std::string result = applyInsertion(c.text, insertion);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(result.substr(insertion.selectionStart, insertion.selectionEnd - insertion.selectionStart), c.selected)
        << c.text;
  }
  // With text selected the caret ends behind the opening parenthesis.
  const FunctionInsertion wrapped = insertFunction(0, 3, "abs(value)");
  EXPECT_EQ(wrapped.selectionStart, 4u);
  EXPECT_EQ(wrapped.selectionEnd, 4u);
}

TEST(BeneCheck, ReportsTheFirstErrorWhereItWasMet) {
  struct Case {
    const char* text;
    bool compiles;
    const char* messageStart;
    int begin;  // -1: no position
    size_t length;
  } cases[] = {
      {"x*(y+1)", true, "", -1, 0},
      {"x*(y+", false, "Expression not complete", 5, 0},
      {"x + sn(y)", false, "Unknown identifier: sn", 4, 2},
      {"x+foo(1)", false, "Unknown identifier: foo", 2, 3},
      {"r=x; h=y; x", false, "The bene mixes RGB channels", -1, 0},  // no message of the compiler's own
      {"x*y; sin(x,y)", false, "Incorrect number of arguments to function sin", 12, 1},
      {"x $ y", false, "Unknown character: $", 2, 1},
  };
  for (const Case& c : cases) {
    const BeneCheck check = checkBene(c.text);
    EXPECT_EQ(check.compiles, c.compiles) << c.text;
    EXPECT_EQ(check.message.rfind(c.messageStart, 0), 0u) << c.text << ": " << check.message;
    if (c.begin < 0) {
      EXPECT_FALSE(check.errorBegin) << c.text;
    } else {
      EXPECT_EQ(check.errorBegin, static_cast<size_t>(c.begin)) << c.text;
      EXPECT_EQ(check.errorLength, c.length) << c.text;
    }
  }
}

TEST(BeneCheck, LooksAtWhatApplyingWouldTake) {
  // Past 2047 characters nothing is applied, so nothing there can fail the check.
  std::string text(kMaxAppliedText - 1, ' ');
  text = "x" + text + "+$";
  EXPECT_TRUE(checkBene(text).compiles);
  // A line break inside a name is rejoined, as loading does; the position stays in the typed text.
  EXPECT_TRUE(checkBene("x+sn\r\nd(x)").compiles);
  const BeneCheck broken = checkBene("x;\n  sin(");
  EXPECT_FALSE(broken.compiles);
  EXPECT_EQ(broken.errorBegin, 9u);
}

}  // namespace
}  // namespace zarno::ui
