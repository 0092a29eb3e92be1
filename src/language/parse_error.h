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
  // Its two parts: the table text and the detail appended to it.
  std::string_view messageTableText() const { return message().substr(0, tableTextLength_); }
  std::string_view messageDetail() const { return message().substr(tableTextLength_); }

  // Records the table text of `id` followed by `detail`, unless a message is already held.
  // `where` is the stretch of the compiled text at which the error was met (the token looked
  // at; empty at the end of the text), when the reporter knows it. A message that cannot be
  // stored for lack of memory counts as running out of memory.
  void record(MessageId id, std::string_view detail, std::string_view where = {}) noexcept;
  // The request failed because memory ran out. Such a failure says nothing about the text, so
  // nothing may be retried on a changed text because of it.
  void recordOutOfMemory() noexcept { outOfMemory_ = true; }
  bool outOfMemory() const { return outOfMemory_; }
  void clear() {
    message_.reset();
    tableTextLength_ = 0;
    where_ = {};
    outOfMemory_ = false;
  }
  // The stretch recorded with the message; its data() is null when none was given. It points
  // into the caller's text, so it is meaningful only while that text is unchanged.
  std::string_view where() const { return where_; }

 private:
  std::optional<std::string> message_;
  size_t tableTextLength_ = 0;
  std::string_view where_;
  bool outOfMemory_ = false;
};

}  // namespace zarno::language
