// Record texts and library files as the network and the disk deliver them: parsing never
// fails hard, and every record read formats to a text that parses back to the same record
// (line breaks inside values, which the format cannot carry, become blanks). A whole library
// written with libraryFileText reads back to the same records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "library/bene_library.h"
#include "library/bene_record.h"
#include "library/library_files.h"
#include "library/ole_date.h"
#include "library/record_text.h"

namespace zarno::fuzz {
namespace {

using library::BeneLibrary;
using library::BeneRecord;

// Larger than any record a single message carries, so that several records and long values
// come up too.
constexpr size_t kMaxInput = 16384;

// A value as it reads back from a file: CR and LF became blanks.
std::string carried(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::vector<std::string> carriedSongs(const BeneRecord& record) {
  std::vector<std::string> songs;
  for (const std::string& song : record.songAssociations()) {
    std::string value = carried(song);
    bool present = false;
    for (const std::string& s : songs) present = present || s == value;
    if (!present) songs.push_back(std::move(value));
  }
  return songs;
}

std::string describe(const BeneRecord& record) { return quoted(library::recordText(record)); }

// `copy` is what reading `original` back from its text must give.
void expectSameRecord(const BeneRecord& original, const BeneRecord& copy, std::string_view how) {
  auto context = [&](std::string_view what) {
    return std::string(what) + " differs after the " + std::string(how) + "\noriginal " + describe(original) + "\ncopy     " +
           describe(copy);
  };
  ZARNO_FUZZ_EXPECT(copy.name() != nullptr && *copy.name() == carried(original.nameText()), context("name"));
  ZARNO_FUZZ_EXPECT(copy.beneTextOrEmpty() == carried(original.beneTextOrEmpty()), context("bene"));
  ZARNO_FUZZ_EXPECT(copy.creatorText() == carried(original.creatorText()), context("creator"));
  ZARNO_FUZZ_EXPECT(copy.fileVersion() == original.fileVersion(), context("file version"));
  ZARNO_FUZZ_EXPECT(copy.deleted() == original.deleted(), context("deleted"));
  ZARNO_FUZZ_EXPECT(library::calendarFromOleDate(copy.created()) == library::calendarFromOleDate(original.created()),
                    context("creation date"));
  const std::vector<std::string> songs = carriedSongs(original);
  bool sameSongs = copy.songAssociations().count() == songs.size();
  for (size_t i = 0; sameSongs && i < songs.size(); ++i) sameSongs = copy.songAssociations().at(i) == songs[i];
  ZARNO_FUZZ_EXPECT(sameSongs, context("song associations"));
}

// Formats the record, parses the text and checks that the same record comes back, and that a
// second round changes nothing.
void checkRoundTrip(const BeneRecord& record) {
  const std::string text = library::recordText(record);
  library::RecordParser parser;
  parser.parseRecordText(text);
  std::unique_ptr<BeneRecord> copy = parser.takeFinishedRecord();
  ZARNO_FUZZ_EXPECT(copy != nullptr, "the text of a record gives no record: " + quoted(text));
  ZARNO_FUZZ_EXPECT(!parser.hasOpenRecord(), "the text of a record leaves a record open: " + quoted(text));
  expectSameRecord(record, *copy, "record text round trip");
  library::RecordParser second;
  const std::string again = library::recordText(*copy);
  second.parseRecordText(again);
  std::unique_ptr<BeneRecord> third = second.takeFinishedRecord();
  ZARNO_FUZZ_EXPECT(third != nullptr && library::recordText(*third) == again,
                    "the text of a read-back record is no fixed point: " + quoted(again));

  std::array<char, library::kRecordBufferSize> buffer;
  const bool fits = library::formatRecord(record, buffer);
  ZARNO_FUZZ_EXPECT(fits == (text.size() < library::kRecordBufferSize),
                    "formatRecord " + std::string(fits ? "takes" : "refuses") + " a text of " + std::to_string(text.size()) + " bytes");
  ZARNO_FUZZ_EXPECT(fits ? std::string(buffer.data()) == text.substr(0, text.find('\0')) : buffer[0] == '\0',
                    "formatRecord writes another text than recordText");
}

// The library written out and read again: one record for each name the blanking leaves
// distinct (the first of them in library order wins), each the same as its original.
void checkLibraryRoundTrip(const BeneLibrary& original) {
  const std::string text = library::libraryFileText(original, false);
  const std::string path = writePrivateFile("round-trip.zar", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  BeneLibrary copy;
  ZARNO_FUZZ_EXPECT(library::readLibraryFile(copy, path, false), "cannot read back " + path);

  std::map<std::string, const BeneRecord*> firstByName;
  for (size_t i = 0; i < original.count(); ++i) {
    firstByName.try_emplace(carried(original.record(i)->nameText()), original.record(i));
  }
  ZARNO_FUZZ_EXPECT(copy.count() == firstByName.size(),
                    std::to_string(original.count()) + " records with " + std::to_string(firstByName.size()) +
                        " names read back as " + std::to_string(copy.count()) + " from " + quoted(text));
  for (size_t i = 0; i < copy.count(); ++i) {
    const BeneRecord& record = *copy.record(i);
    const auto found = firstByName.find(std::string(record.nameText()));
    ZARNO_FUZZ_EXPECT(found != firstByName.end(), "a record named " + quoted(record.nameText()) + " appears from nowhere");
    expectSameRecord(*found->second, record, "library file round trip");
    ZARNO_FUZZ_EXPECT(!record.builtIn(), "a record read as the user's is built-in");
  }
}

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarno::fuzz::privateDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The text as one message: the last record it closes.
  library::RecordParser parser;
  parser.parseRecordText(text);
  if (std::unique_ptr<library::BeneRecord> record = parser.takeFinishedRecord()) checkRoundTrip(*record);

  // The text as a library file (read as the user's, so that libraryFileText writes every record).
  const std::string path = writePrivateFile("fuzzed.zar", data, size);
  library::BeneLibrary library;
  ZARNO_FUZZ_EXPECT(library::readLibraryFile(library, path, false), "cannot read " + path);
  for (size_t i = 0; i < library.count(); ++i) {
    const library::BeneRecord* record = library.record(i);
    if (i > 0) {
      ZARNO_FUZZ_EXPECT(library::compareFolded(library.record(i - 1)->nameText(), record->nameText()) <= 0,
                        "the library is out of name order at " + quoted(record->nameText()));
    }
    checkRoundTrip(*record);
  }
  checkLibraryRoundTrip(library);
  return 0;
}
