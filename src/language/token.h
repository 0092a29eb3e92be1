#pragma once
// The lexer's unit. Operator codes double as the node kinds of the expression tree, so the
// numbering is fixed.

#include <cstdint>

namespace zarno::language {

enum class TokenKind : int32_t {
  Number = 0,
  Identifier = 1,
  Plus = 2,
  Minus = 3,
  Star = 4,
  Slash = 5,
  Percent = 6,
  Less = 7,
  Greater = 8,
  EqualEqual = 9,
  LessEqual = 10,
  GreaterEqual = 11,
  NotEqual = 12,
  Assign = 13,
  AndAnd = 14,
  OrOr = 15,
  Ampersand = 16,
  Bar = 17,
  Caret = 18,
  Bang = 19,
  Tilde = 20,
  ShiftLeft = 21,
  ShiftRight = 22,
  LParen = 23,
  RParen = 24,
  LBracket = 25,
  RBracket = 26,
  Comma = 27,
  Question = 28,
  Colon = 29,
  LBrace = 30,
  RBrace = 31,
  Semicolon = 32,
  String = 33,
};

inline constexpr int kMaxIdentifierLength = 7;
inline constexpr int kMaxStringLength = 128;

struct Token {
  TokenKind kind = TokenKind::Number;
  int32_t value = 0;                    // Number
  char text[kMaxStringLength + 1] = {};  // Identifier (1..7 characters) or String, NUL-terminated
};

}  // namespace zarno::language
