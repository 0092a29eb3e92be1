/*
 * Feeds short texts to the Lexer and compares the token kinds, number values and recorded error
 * with expected ones. A shared helper pulls tokens until next() returns false, then reads the
 * ParseError that was handed to the Lexer. A false return can mean the end of the text or an
 * error, so the recorded message is what tells the two apart.
 */
#include "language/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarno::language {
namespace {

using K = TokenKind;

struct Scan {
  std::vector<TokenKind> kinds;
  std::vector<int32_t> numbers;
  std::string message;  // the recorded error, if any
};

// Tokens read before a failure stay in the result, and message is empty when the text simply
// ended.
Scan scan(const char* text) {
  ParseError error;
  Lexer lexer(text, error);
  Scan result;
  Token token;
  while (lexer.next(token)) {
    result.kinds.push_back(token.kind);
    if (token.kind == K::Number) result.numbers.push_back(token.value);
  }
  result.message = std::string(error.message());
  return result;
}

// The blank in "a< >b" keeps Less and Greater apart where "a<>b" gives one NotEqual. There is no
// token for !=, so it splits into Bang and Assign.
TEST(Lexer, OperatorsTakeTheLongestMatchWithoutSkippingBlanks) {
  struct Case {
    const char* text;
    std::vector<TokenKind> kinds;
  } cases[] = {
      {"a<>b", {K::Identifier, K::NotEqual, K::Identifier}},
      {"a<=b", {K::Identifier, K::LessEqual, K::Identifier}},
      {"a<<b", {K::Identifier, K::ShiftLeft, K::Identifier}},
      {"a< >b", {K::Identifier, K::Less, K::Greater, K::Identifier}},
      {"a!=b", {K::Identifier, K::Bang, K::Assign, K::Identifier}},
      {"--7", {K::Minus, K::Minus, K::Number}},
      {">= >> > == = && & || |", {K::GreaterEqual, K::ShiftRight, K::Greater, K::EqualEqual, K::Assign, K::AndAnd,
                                    K::Ampersand, K::OrOr, K::Bar}},
      {"!%()*+,-/:;?[]^{}~", {K::Bang, K::Percent, K::LParen, K::RParen, K::Star, K::Plus, K::Comma, K::Minus,
                              K::Slash, K::Colon, K::Semicolon, K::Question, K::LBracket, K::RBracket, K::Caret,
                              K::LBrace, K::RBrace, K::Tilde}},
      {"2x", {K::Number, K::Identifier}},
      {" \t\r\n", {}},
      {"", {}},
      {"\"a string\"", {K::String}},
  };
  for (const Case& c : cases) {
    Scan s = scan(c.text);
    EXPECT_EQ(s.kinds, c.kinds) << c.text;
    EXPECT_EQ(s.message, "") << c.text;
  }
}

TEST(Lexer, NumbersWrapInThirtyTwoBits) {
  // 4294967297 is 2^32 + 1 and wraps to 1; 2147483648 is 2^31, one past the largest int32_t, and
  // wraps to the smallest.
  EXPECT_EQ(scan("4294967297").numbers, std::vector<int32_t>{1});
  EXPECT_EQ(scan("2147483648").numbers, std::vector<int32_t>{INT32_MIN});
  // The dot is an error that ends the scan, so the 5 after it yields no number.
  EXPECT_EQ(scan("007 1.5").numbers, (std::vector<int32_t>{7, 1}));
}

TEST(Lexer, ErrorsCarryTheirDetail) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"abcdefgh", "Identifier too long" "abcdefgh"},
      {"x_1", "Unknown character: _"},
      {"1.5", "Unknown character: ."},
      {"x\x01", "Unknown character: \x01"},
      {"x\xe9", "Unknown character: \xe9"},
      {"\"open", "Missing \" at end of string" "\"open"},
      {"1 \"" "ooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo" "\"",
       "String too long" "1 \"" "ooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo" "\""},
  };
  // An unknown character is reported alone after a colon, while the length and missing-quote
  // errors append the whole text without a separator.
  for (const Case& c : cases) EXPECT_EQ(scan(c.text).message, c.message) << c.text;
}

TEST(Lexer, IdentifierAndStringLimits) {
  // Seven letters is the longest identifier accepted; the eight of "abcdefgh" are refused above.
  Scan seven = scan("abcdefg");
  EXPECT_EQ(seven.kinds, std::vector<TokenKind>{K::Identifier});
  EXPECT_EQ(seven.message, "");

  std::string exactly128 = "\"" + std::string(128, 's') + "\"";
  EXPECT_EQ(scan(exactly128.c_str()).kinds, std::vector<TokenKind>{K::String});

  // A run of letters longer than the collector's buffer is refused, not overrun.
  std::string huge(5000, 'q');
  EXPECT_EQ(scan(huge.c_str()).message, "Identifier too long" + huge);
}

TEST(Lexer, EndOfTextLeavesTheTokenAndRecordsNothing) {
  ParseError error;
  Lexer lexer("  42  ", error);
  Token token;
  ASSERT_TRUE(lexer.next(token));
  // Reaching the end must not touch the caller's token, so it still holds the 42 from the call
  // before.
  EXPECT_FALSE(lexer.next(token));
  EXPECT_EQ(token.kind, K::Number);
  EXPECT_EQ(token.value, 42);
  EXPECT_FALSE(error.hasMessage());
  EXPECT_FALSE(lexer.lastFailedOnError());
}

TEST(ParseErrorRecord, KeepsOnlyTheFirstMessage) {
  ParseError error;
  error.record(MessageId::UnknownIdentifier, "foo");
  error.record(MessageId::ColonExpected, "x");
  EXPECT_EQ(error.message(), "Unknown identifier: foo");
}

}  // namespace
}  // namespace zarno::language
