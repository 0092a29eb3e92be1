/*
 * Maps compile message ids to their fixed English texts, which are string literals, so the
 * returned views stay valid for the whole run.
 */
#include "language/compile_messages.h"

namespace zarno::language {

// Texts that end in a space, such as "Unknown character: ", rely on it to separate the detail text
// that follows.
std::string_view messageText(MessageId id) {
  switch (id) {
    case MessageId::LeftParenthesisExpected: return "Left parenthesis expected";
    case MessageId::RightParenthesisExpected: return "Right parenthesis expected";
    case MessageId::IncorrectArgumentCount: return "Incorrect number of arguments to function ";
    case MessageId::UnknownIdentifier: return "Unknown identifier: ";
    case MessageId::CommaExpected: return "Comma Expected";
    case MessageId::RightBracketExpected: return "Right bracket expected";
    case MessageId::RightBraceExpected: return "Right brace expected";
    case MessageId::UnknownThang: return "Unknown thang";
    case MessageId::ColonExpected: return "Colon expected";
    case MessageId::ExpressionNotComplete: return "Expression not complete";
    case MessageId::IdentifierTooLong: return "Identifier too long";
    case MessageId::UnknownCharacter: return "Unknown character: ";
    case MessageId::TooManySymbols: return "INTERNAL ERROR: Too many symbols";
    case MessageId::NestingTooDeep: return "Expression nested too deeply";
    case MessageId::VariableExpected: return "Variable expected before =";
    // The 47 is part of the literal, not taken from a constant, so a changed limit has to be
    // changed here too.
    case MessageId::TooManySlots: return "Statement too complex: it needs more than 47 variables, shared values and call temporaries";
    case MessageId::StringTooLong: return "String too long";
    case MessageId::MissingQuote: return "Missing \" at end of string";
  }
  // Reached for values outside the enumeration, such as 20 to 25; the view is empty and its data
  // pointer null.
  return {};
}

}  // namespace zarno::language
