#include "language/parse_error.h"

namespace zarno::language {

void ParseError::record(MessageId id, std::string_view detail, std::string_view where) {
  if (message_) return;
  where_ = where;
  std::string text(messageText(id));
  text.append(detail);
  message_ = std::move(text);
}

}  // namespace zarno::language
