#pragma once
// The text form of bene records: key=value lines from "name=" to "end" and an empty line, as
// library files hold them and the master/slave link sends them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "library/bene_record.h"

namespace zarno::library {

// The size of the buffer a record is formatted into for sending, terminator included.
inline constexpr size_t kRecordBufferSize = 4096;

// Turns lines into records: fields go into the open record, "end" hands it over.
class RecordParser {
 public:
  // Feeds one line; its trailing CR and LF characters are removed from `line`.
  void parseRecordLine(std::string& line);
  // Feeds every piece of `text` between LFs, the last one included, even when it does not end
  // in a line break. Of the records the text closes only the last stays to be taken.
  void parseRecordText(std::string_view text);
  // The record the last "end" closed, or null; the slot is empty afterwards.
  std::unique_ptr<BeneRecord> takeFinishedRecord();
  bool hasOpenRecord() const { return open_ != nullptr; }
  int32_t fileVersion() const { return fileVersion_; }

 private:
  std::unique_ptr<BeneRecord> open_;
  std::unique_ptr<BeneRecord> finished_;
  int32_t fileVersion_ = 0;
};

// The record's lines from "name=" to "end" and an empty line, each ended by LF, whatever their
// length. A CR or LF inside a value (which the format cannot carry) is written as a blank, so a
// value can never end its line early or smuggle in a key line of its own.
std::string recordText(const BeneRecord& record);

// Writes recordText and a terminating NUL into `buffer`. A record whose text does not fit is
// not cut: the call returns false and leaves an empty string in the buffer.
bool formatRecord(const BeneRecord& record, std::span<char, kRecordBufferSize> buffer);

// The decimal value of `text` as the format reads numbers: leading blanks skipped, an optional
// sign, digits up to the first other character (wrapping in 32 bits); 0 without digits.
int32_t parseDecimal(std::string_view text);

}  // namespace zarno::library
