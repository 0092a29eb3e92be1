#pragma once
// The first compile error of one compile request. Later reports into the same record are
// ignored, so a failed bene shows the first error met anywhere in the request.

#include <optional>
#include <string>
#include <string_view>

#include "language/compile_messages.h"

namespace zarno::language {

class ParseError {
 public:
  bool hasMessage() const { return message_.has_value(); }
  // The whole message (table text and detail); empty while nothing was recorded.
  std::string_view message() const { return message_ ? std::string_view(*message_) : std::string_view(); }

  // Records the table text of `id` followed by `detail`, unless a message is already held.
  void record(MessageId id, std::string_view detail);
  void clear() { message_.reset(); }

 private:
  std::optional<std::string> message_;
};

}  // namespace zarno::language
