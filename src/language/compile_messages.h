#pragma once
// The compile messages of the string table. A message shown to the user is the table text
// followed by a detail text.

#include <cstdint>
#include <string_view>

namespace zarno::language {

enum class MessageId : int32_t {
  LeftParenthesisExpected = 4,
  RightParenthesisExpected = 5,
  IncorrectArgumentCount = 6,
  UnknownIdentifier = 7,
  CommaExpected = 8,
  RightBracketExpected = 9,
  RightBraceExpected = 10,
  UnknownThang = 11,
  ColonExpected = 12,
  ExpressionNotComplete = 13,
  IdentifierTooLong = 14,
  UnknownCharacter = 15,
  TooManySymbols = 16,
  NestingTooDeep = 17,
  VariableExpected = 18,
  TooManySlots = 19,
  StringTooLong = 26,
  MissingQuote = 27,
};

// The table text of a message id; empty for ids the table does not hold.
std::string_view messageText(MessageId id);

}  // namespace zarno::language
