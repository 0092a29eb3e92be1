#pragma once
// Cuts the text of one statement into tokens and records the first compile error. The only
// place where characters are looked at.

#include "language/parse_error.h"
#include "language/token.h"

namespace zarno::language {

class Lexer {
 public:
  // `text` is NUL-terminated and never modified; it must outlive the lexer.
  Lexer(const char* text, ParseError& error);

  // Reads the next token. At the end of the text returns false and leaves `token` as it was;
  // on a lexical error records it and returns false.
  bool next(Token& token);
  // Records `id` with `detail`, or with the statement text (from the statement start to the end
  // of the whole input) when `detail` is null. Ignored when the record already holds a message.
  void report(MessageId id, const char* detail = nullptr);

  // True when the latest `next` failed on a lexical error rather than at the end of the text.
  bool lastFailedOnError() const { return lastFailedOnError_; }
  const char* position() const { return current_; }
  const char* textStart() const { return textStart_; }

 private:
  bool fail(MessageId id, const char* detail = nullptr);

  const char* textStart_;
  const char* tokenStart_;
  // Where the latest token begins, after the blanks in front of it.
  const char* tokenBegin_;
  const char* current_;
  ParseError& error_;
  bool lastFailedOnError_ = false;
};

}  // namespace zarno::language
