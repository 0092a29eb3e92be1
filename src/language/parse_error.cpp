/*
 * Builds the complete message in a local string before storing it, so a failed allocation leaves
 * no half-written message and sets only the memory flag.
 */
#include "language/parse_error.h"

#include <new>

namespace zarno::language {

void ParseError::record(MessageId id, std::string_view detail, std::string_view where) noexcept {
  if (message_) return;
  try {
    std::string text(messageText(id));
    const size_t tableTextLength = text.size();
    text.append(detail);
    message_ = std::move(text);
    tableTextLength_ = tableTextLength;
    where_ = where;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

}  // namespace zarno::language
