/*
 * Converts bene records to their key=value text and back. The parser works line by line: classify
 * picks the kind, "name=" opens a record, field lines fill it and "end" moves it to the finished
 * slot, which the caller must empty before the next "end" overwrites it. Line counts run
 * alongside, so that text belonging to no finished record can be reported with its place.
 * recordText writes the same keys in the other direction, and formatRecord fits that text into a
 * fixed buffer.
 */
#include "library/record_text.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

namespace zarno::library {
namespace {

enum class LineKind {
  Version,
  Name,
  Bene,
  Creator,
  FileVersion,
  Deleted,
  SongAssociation,
  CreationDate,
  End,
  Comment,
  Blank,
  Unknown,
};

struct LineStart {
  std::string_view prefix;
  LineKind kind;
};

// Tried in this order; the first prefix that matches wins.
constexpr LineStart kLineStarts[] = {
    {"version=", LineKind::Version},
    {"name=", LineKind::Name},
    {"bene=", LineKind::Bene},
    {"creator=", LineKind::Creator},
    {"fileversion=", LineKind::FileVersion},
    {"deleted=", LineKind::Deleted},
    {"songassoc=", LineKind::SongAssociation},
    {"creationdate=", LineKind::CreationDate},
    {"end", LineKind::End},
    {";", LineKind::Comment},
};

// Version-1 files hold ten-character placeholder records named "ZBuiltin" and two digits.
constexpr std::string_view kPlaceholderPrefix = "ZBuiltin";
constexpr size_t kPlaceholderLength = 10;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Sets `value` to the rest of the line after the prefix, and leaves it untouched for Blank and
// Unknown. Prefixes are case-sensitive, and "end" needs no exact match: text after it is ignored.
LineKind classify(std::string_view line, std::string_view& value) {
  for (const LineStart& start : kLineStarts) {
    if (line.starts_with(start.prefix)) {
      value = line.substr(start.prefix.size());
      return start.kind;
    }
  }
  if (line.empty() || isLineBreak(line.front())) return LineKind::Blank;
  return LineKind::Unknown;
}

// Reads "MM/dd/yyyy HH:mm:ss": each number after the next separator of its kind, every
// separator searched from just past the previous one. None when a separator is missing.
std::optional<CalendarTime> parseCreationDate(std::string_view value) {
  // For "03/14/2009 08:05:09" the month 3 is read from the start, then 14 after the first slash,
  // 2009 after the second, and so on. parseDecimal stops at the first non-digit, so no field has
  // to be cut at its end. Ranges are not checked here; oleDateFromCalendar rejects impossible
  // dates.
  CalendarTime time;
  time.month = parseDecimal(value);
  constexpr char kSeparators[] = {'/', '/', ' ', ':', ':'};
  int32_t* fields[] = {&time.day, &time.year, &time.hour, &time.minute, &time.second};
  size_t from = 0;
  for (size_t i = 0; i < std::size(kSeparators); ++i) {
    const size_t at = value.find(kSeparators[i], from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    *fields[i] = parseDecimal(value.substr(from));
  }
  return time;
}

void appendValue(std::string& out, std::string_view key, const std::string* value) {
  out += key;
  if (value != nullptr) {
    // Only the value just appended is scanned, because the LFs of earlier lines in `out` must
    // stay.
    const size_t start = out.size();
    out += *value;
    for (size_t i = start; i < out.size(); ++i) {
      if (isLineBreak(out[i])) out[i] = ' ';
    }
  }
  out += '\n';
}

}  // namespace

int32_t parseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1. The sign is
  // applied in unsigned arithmetic too, which lets "-2147483648" come out right.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

void RecordParser::parseRecordLine(std::string& line) {
  while (!line.empty() && isLineBreak(line.back())) line.pop_back();
  ++lineNumber_;
  std::string_view value;
  const LineKind kind = classify(line, value);
  // Lines that a rewrite of the text would not write again.
  const bool lost = kind == LineKind::Comment || kind == LineKind::Unknown ||
                    (!open_ && kind != LineKind::Version && kind != LineKind::Name && kind != LineKind::End &&
                     kind != LineKind::Blank);
  if (lost) {
    skipped_.add(lineNumber_, 1);
  } else if (open_ && kind != LineKind::Name) {
    ++openLines_;
  }
  switch (kind) {
    case LineKind::Version:
      fileVersion_ = parseDecimal(value);
      break;
    case LineKind::Name:
      // A record left open without its "end" goes, with every line it had.
      if (open_) skipped_.add(openFirstLine_, openLines_);
      // Must follow the count above, since openRecord overwrites openFirstLine_ and openLines_.
      openRecord(value);
      break;
    case LineKind::Bene:
      if (open_) open_->setBene(value);
      break;
    case LineKind::Creator:
      if (open_) open_->setCreator(value);
      break;
    case LineKind::FileVersion:
      if (open_) open_->setFileVersion(parseDecimal(value));
      break;
    case LineKind::Deleted:
      if (open_) open_->setDeleted(parseDecimal(value));
      break;
    case LineKind::SongAssociation:
      if (open_) open_->songAssociations().add(value);
      break;
    case LineKind::CreationDate:
      if (open_) {
        // With a separator missing or an impossible date, the record keeps the creation date it
        // had.
        if (std::optional<CalendarTime> time = parseCreationDate(value)) {
          if (std::optional<double> date = oleDateFromCalendar(*time)) open_->setCreated(*date);
        }
      }
      break;
    case LineKind::End:
      if (open_) {
        finishedFirstLine_ = openFirstLine_;
        finishedLines_ = openLines_;
      }
      // The move leaves open_ null, so later field lines count as lost until the next "name=". An
      // "end" without an open record moves null and so empties the finished slot.
      finished_ = std::move(open_);
      break;
    case LineKind::Comment:
    case LineKind::Blank:
    case LineKind::Unknown:
      break;
  }
}

void RecordParser::parseRecordText(std::string_view text) {
  std::string line;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    line.assign(text.substr(start, stop - start));
    parseRecordLine(line);
    // Text ending in LF feeds one last empty line: "end\n" gives "end" and "". Empty text feeds a
    // single empty line.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void RecordParser::openRecord(std::string_view name) {
  // Dropped first, so each early return below leaves no open record; the field lines that follow
  // are then counted as skipped one by one.
  open_.reset();
  openFirstLine_ = lineNumber_;
  openLines_ = 1;
  // Applies only once a "version=1" line has been parsed. Prefix and length alone decide:
  // "ZBuiltin07" has 8 + 2 characters and is passed over.
  if (fileVersion_ == 1 && name.starts_with(kPlaceholderPrefix) && name.size() == kPlaceholderLength) {
    skipped_.add(lineNumber_, 1);
    return;
  }
  try {
    open_ = std::make_unique<BeneRecord>();
  } catch (const std::bad_alloc&) {
    skipped_.add(lineNumber_, 1);
    return;
  }
  if (!open_->setName(name)) {
    open_.reset();
    skipped_.add(lineNumber_, 1);
  }
}

std::unique_ptr<BeneRecord> RecordParser::takeFinishedRecord() { return std::move(finished_); }

void RecordParser::finish() {
  // Clearing open_ afterwards makes a second call count nothing.
  if (open_) skipped_.add(openFirstLine_, openLines_);
  open_.reset();
}

std::string recordText(const BeneRecord& record) {
  std::string out;
  appendValue(out, "name=", record.name());
  appendValue(out, "bene=", record.bene());
  appendValue(out, "creator=", record.creator());
  out += "fileversion=" + std::to_string(record.fileVersion()) + '\n';
  if (record.deleted() != 0) out += "deleted=" + std::to_string(record.deleted()) + '\n';
  // The fields come back within the calendar's range, so the line has at most 33 characters and
  // fits `date` with its NUL.
  const CalendarTime time = calendarFromOleDate(record.created());
  char date[40];
  std::snprintf(date, sizeof date, "creationdate=%02d/%02d/%04d %02d:%02d:%02d\n", static_cast<int>(time.month),
                static_cast<int>(time.day), static_cast<int>(time.year), static_cast<int>(time.hour),
                static_cast<int>(time.minute), static_cast<int>(time.second));
  out += date;
  for (const std::string& song : record.songAssociations()) appendValue(out, "songassoc=", &song);
  out += "end\n\n";
  return out;
}

bool formatRecord(const BeneRecord& record, std::span<char, kRecordBufferSize> buffer) {
  // Set before anything can fail, so both false returns leave an empty string.
  buffer[0] = '\0';
  std::string text;
  try {
    text = recordText(record);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The extra 1 is the NUL: a text of 4095 characters fits, one of 4096 does not.
  if (text.size() + 1 > buffer.size()) return false;
  std::memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace zarno::library
