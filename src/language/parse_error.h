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
  // `where` is the stretch of the compiled text at which the error was met (the token looked
  // at; empty at the end of the text), when the reporter knows it.
  void record(MessageId id, std::string_view detail, std::string_view where = {});
  void clear() {
    message_.reset();
    where_ = {};
  }
  // The stretch recorded with the message; its data() is null when none was given. It points
  // into the caller's text, so it is meaningful only while that text is unchanged.
  std::string_view where() const { return where_; }

 private:
  std::optional<std::string> message_;
  std::string_view where_;
};

}  // namespace zarno::language
