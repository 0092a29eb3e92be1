/*
 * Turns statement text into tokens, one for each call of next. Blanks are skipped, then the first
 * character picks the branch: single-character symbols, operators of one or two characters,
 * strings, numbers, identifiers. Failures go through fail, which records the message and sets the
 * flag that tells an error from the end of the text.
 */
#include "language/lexer.h"

#include <cstdint>

namespace zarno::language {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Plain comparisons keep this to ASCII whatever the locale; a byte above 127 ends up as an unknown
// character.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The identifier collector's buffer; a 255th character is refused at once.
constexpr int kIdentifierBuffer = 254;

// When found comes back false the returned kind is only a filler. These characters never start a
// longer token, so "!=" reads as Bang and Assign; inequality is written "<>".
TokenKind singleCharacterKind(char c, bool& found) {
  found = true;
  switch (c) {
    case '!': return TokenKind::Bang;
    case '%': return TokenKind::Percent;
    case '(': return TokenKind::LParen;
    case ')': return TokenKind::RParen;
    case '*': return TokenKind::Star;
    case '+': return TokenKind::Plus;
    case ',': return TokenKind::Comma;
    case '-': return TokenKind::Minus;
    case '/': return TokenKind::Slash;
    case ':': return TokenKind::Colon;
    case ';': return TokenKind::Semicolon;
    case '?': return TokenKind::Question;
    case '[': return TokenKind::LBracket;
    case ']': return TokenKind::RBracket;
    case '^': return TokenKind::Caret;
    case '{': return TokenKind::LBrace;
    case '}': return TokenKind::RBrace;
    case '~': return TokenKind::Tilde;
    default: found = false; return TokenKind::Number;
  }
}

}  // namespace

Lexer::Lexer(const char* text, ParseError& error)
    : textStart_(text), tokenStart_(text), tokenBegin_(text), current_(text), error_(error) {}

// The third argument is the source text from the latest token's first character up to the read
// position.
void Lexer::report(MessageId id, const char* detail) {
  error_.record(id, detail ? detail : textStart_,
                std::string_view(tokenBegin_, static_cast<size_t>(current_ - tokenBegin_)));
}

bool Lexer::fail(MessageId id, const char* detail) {
  report(id, detail);
  lastFailedOnError_ = true;
  return false;
}

bool Lexer::next(Token& token) {
  lastFailedOnError_ = false;
  tokenStart_ = current_;
  while (isWhitespace(*current_)) ++current_;
  tokenBegin_ = current_;
  // The position stays on the terminator, so further calls keep returning false.
  if (*current_ == '\0') return false;

  const char c = *current_++;
  bool single = false;
  TokenKind kind = singleCharacterKind(c, single);
  if (single) {
    token.kind = kind;
    return true;
  }

  // Consumes the next character only when it matches. One character of lookahead is enough: "<<="
  // becomes ShiftLeft, then Assign.
  auto followedBy = [this](char expected) {
    if (*current_ != expected) return false;
    ++current_;
    return true;
  };
  switch (c) {
    case '<':
      token.kind = followedBy('=')   ? TokenKind::LessEqual
                   : followedBy('>') ? TokenKind::NotEqual
                   : followedBy('<') ? TokenKind::ShiftLeft
                                     : TokenKind::Less;
      return true;
    case '>':
      token.kind = followedBy('=') ? TokenKind::GreaterEqual : followedBy('>') ? TokenKind::ShiftRight : TokenKind::Greater;
      return true;
    case '=':
      token.kind = followedBy('=') ? TokenKind::EqualEqual : TokenKind::Assign;
      return true;
    case '&':
      token.kind = followedBy('&') ? TokenKind::AndAnd : TokenKind::Ampersand;
      return true;
    case '|':
      token.kind = followedBy('|') ? TokenKind::OrOr : TokenKind::Bar;
      return true;
    default:
      break;
  }

  if (c == '"') {
    int length = 0;
    // There are no escapes, and line breaks are kept. Exactly kMaxStringLength characters are
    // accepted; a failure leaves token.text partly written.
    while (*current_ != '"') {
      if (*current_ == '\0') return fail(MessageId::MissingQuote);
      if (length == kMaxStringLength) return fail(MessageId::StringTooLong);
      token.text[length++] = *current_++;
    }
    ++current_;
    token.text[length] = '\0';
    token.kind = TokenKind::String;
    return true;
  }

  if (isDigit(c)) {
    uint32_t value = static_cast<uint32_t>(c - '0');  // wraps silently, as 32-bit arithmetic does
    while (isDigit(*current_)) value = value * 10 + static_cast<uint32_t>(*current_++ - '0');
    token.kind = TokenKind::Number;
    token.value = static_cast<int32_t>(value);
    return true;
  }

  if (isLetter(c)) {
    const char* start = current_ - 1;
    int length = 1;
    while (isLetter(*current_) || isDigit(*current_)) {
      if (length == kIdentifierBuffer) return fail(MessageId::IdentifierTooLong);
      ++current_;
      ++length;
    }
    // Checked before copying, so an identifier that is too long writes nothing into token.text.
    if (length > kMaxIdentifierLength) return fail(MessageId::IdentifierTooLong);
    for (int i = 0; i < length; ++i) token.text[i] = start[i];
    token.text[length] = '\0';
    token.kind = TokenKind::Identifier;
    return true;
  }

  // The offending character is already consumed, so a later call carries on behind it.
  const char character[2] = {c, '\0'};
  return fail(MessageId::UnknownCharacter, character);
}

}  // namespace zarno::language
