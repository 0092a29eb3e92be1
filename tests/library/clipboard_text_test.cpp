/*
 * Checks how lines of pasted text are joined into one bene, using a table of inputs and expected
 * results.
 */
#include "library/clipboard_text.h"

#include <gtest/gtest.h>

namespace zarno::library {
namespace {

TEST(ClipboardTextTest, EveryLineThatHoldsAStatementEndsWithTheSeparator) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A separator already present is not doubled, blank lines vanish, and the last statement gets
  // none.
  const Case cases[] = {
      {"x*y", "x*y"},
      {"p=pal(4)\nx*y", "p=pal(4); x*y"},
      {"r=x\r\ng=y\r\nb=x^y\r\nx+y\r\n", "r=x; g=y; b=x^y; x+y"},
      {"p=pal(4);\nx*y", "p=pal(4); x*y"},
      {"p=pal(4); x*y", "p=pal(4); x*y"},
      {"\n  p=pal(4)  \n\n\tx*y\n\n", "p=pal(4); x*y"},
      {"", ""},
      {"\n\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linesAsStatements(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zarno::library
