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

// Lines of a text that went into no record: where they start and how many there are.
struct SkippedText {
  size_t lines = 0;
  size_t firstLine = 0;  // 1-based; 0 while nothing was skipped

  void add(size_t first, size_t count) {
    if (count == 0) return;
    if (lines == 0 || first < firstLine) firstLine = first;
    lines += count;
  }
};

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

  // What a rewrite of the text would lose: unknown and comment lines, field lines outside a
  // record, the lines of a record that no "end" closed (counted once the next "name=" or
  // `finish` drops it) and those the caller counts with `skipFinishedRecord`.
  const SkippedText& skipped() const { return skipped_; }
  // The text ended: a record still open is dropped and counted as skipped.
  void finish();
  // Counts the lines of the record last taken as skipped (a caller that refused it).
  void skipFinishedRecord() { skipped_.add(finishedFirstLine_, finishedLines_); }

 private:
  // A "name=" line: a new open record, or none for a version-1 placeholder.
  void openRecord(std::string_view name);

  std::unique_ptr<BeneRecord> open_;
  std::unique_ptr<BeneRecord> finished_;
  int32_t fileVersion_ = 0;
  size_t lineNumber_ = 0;      // of the line being parsed, from 1
  size_t openFirstLine_ = 0;   // the open record's "name=" line
  size_t openLines_ = 0;       // lines from there on
  size_t finishedFirstLine_ = 0;
  size_t finishedLines_ = 0;
  SkippedText skipped_;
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
