#include "language/parse_error.h"

#include <new>

namespace zarno::language {

void ParseError::record(MessageId id, std::string_view detail) noexcept {
  if (message_) return;
  try {
    std::string text(messageText(id));
    text.append(detail);
    message_ = std::move(text);
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

}  // namespace zarno::language
