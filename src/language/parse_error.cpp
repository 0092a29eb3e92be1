#include "language/parse_error.h"

namespace zarno::language {

void ParseError::record(MessageId id, std::string_view detail) {
  if (message_) return;
  std::string text(messageText(id));
  text.append(detail);
  message_ = std::move(text);
}

}  // namespace zarno::language
