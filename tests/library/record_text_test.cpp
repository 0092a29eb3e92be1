/*
 * Checks the text form of a bene record in both directions. Records are formatted, parsed again
 * and compared field by field, and hand-written texts pin down how the line parser treats odd
 * input. The parser is fed line by line, keeps one open record and the file version between lines,
 * and hands over a closed record when asked. Since it holds only the last record closed, a caller
 * who wants them all has to ask after each line.
 */
#include "library/record_text.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/bene_record.h"
#include "library/ole_date.h"

namespace zarno::library {
namespace {

// Every record a text holds, in order.
std::vector<std::unique_ptr<BeneRecord>> parseAll(const std::string& text) {
  // One parser serves the whole text, because a version line affects the records after it.
  RecordParser parser;
  std::vector<std::unique_ptr<BeneRecord>> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line break, and end then points at the last character. For "end"
    // alone that is 2, so the substring takes 2 + 1 - 0 = 3 characters.
    if (end == std::string::npos) end = text.size() - 1;
    std::string line = text.substr(start, end + 1 - start);
    parser.parseRecordLine(line);
    // Asked after every line, since the next record to close would replace this one.
    if (auto record = parser.takeFinishedRecord()) records.push_back(std::move(record));
    start = end + 1;
  }
  return records;
}

void expectSameRecord(const BeneRecord& a, const BeneRecord& b) {
  // Spells out a null pointer differently from an empty string, so name and bene must agree in
  // that as well. The creator is compared through creatorText instead, because an absent one reads
  // back as empty.
  auto text = [](const std::string* s) { return s ? "'" + *s + "'" : std::string("(absent)"); };
  EXPECT_EQ(text(a.name()), text(b.name()));
  EXPECT_EQ(text(a.bene()), text(b.bene()));
  EXPECT_EQ(a.creatorText(), b.creatorText());
  EXPECT_EQ(a.fileVersion(), b.fileVersion());
  EXPECT_EQ(a.deleted(), b.deleted());
  EXPECT_DOUBLE_EQ(a.created(), b.created());
  EXPECT_EQ(a.songAssociations(), b.songAssociations());
}

std::string randomValue(std::mt19937& random, size_t maxLength) {
  // '=' and blanks in the middle, bytes above 127, but no line breaks, which values cannot hold.
  std::string value;
  const size_t length = std::uniform_int_distribution<size_t>(0, maxLength)(random);
  for (size_t i = 0; i < length; ++i) {
    char c;
    // Line breaks are drawn again rather than replaced, so the value keeps its chosen length. Zero
    // is outside the range.
    do {
      c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
    } while (c == '\r' || c == '\n');
    value += c;
  }
  return value;
}

TEST(RecordTextTest, RandomRecordsSurviveFormattingAndParsing) {
  std::mt19937 random(20251218);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    BeneRecord record;
    // The fixed ending guarantees an equals sign and an inner blank in every name, even when the
    // random part is empty.
    record.setName(randomValue(random, 40) + "= x");
    record.setBene(randomValue(random, 300));
    // Every third round leaves the creator absent, and the others start it with a blank that the
    // parser must not trim.
    if (round % 3 != 0) record.setCreator(" " + randomValue(random, 20));
    record.setFileVersion(std::uniform_int_distribution<int32_t>(-5, 40)(random));
    record.setDeleted(round % 4 == 0 ? std::uniform_int_distribution<int32_t>(1, 9)(random) : 0);
    // Days stop at 28 so that the date exists in every month, which is why the conversion below
    // can be dereferenced without a check. Values in braces are evaluated from left to right, so
    // the seed always gives the same dates.
    CalendarTime time{std::uniform_int_distribution<int32_t>(100, 9999)(random),
                      std::uniform_int_distribution<int32_t>(1, 12)(random),
                      std::uniform_int_distribution<int32_t>(1, 28)(random),
                      std::uniform_int_distribution<int32_t>(0, 23)(random),
                      std::uniform_int_distribution<int32_t>(0, 59)(random),
                      std::uniform_int_distribution<int32_t>(0, 59)(random)};
    record.setCreated(*oleDateFromCalendar(time));
    const int songs = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < songs; ++i) record.songAssociations().add("/music/" + randomValue(random, 30) + ".mp3");

    const std::string text = recordText(record);
    std::vector<std::unique_ptr<BeneRecord>> parsed = parseAll(text);
    ASSERT_EQ(parsed.size(), 1u);
    // What the parser gives for an absent creator is an empty one.
    expectSameRecord(*parsed[0], record);

    // parseRecordText, with CR LF line ends as in a file, gives the same.
    std::string crlf;
    // No value holds a line feed, so each one found here ends a line.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    RecordParser parser;
    parser.parseRecordText(crlf);
    std::unique_ptr<BeneRecord> viaText = parser.takeFinishedRecord();
    ASSERT_NE(viaText, nullptr);
    expectSameRecord(*viaText, record);
  }
}

TEST(RecordTextTest, LinesComeInTheirFixedOrder) {
  BeneRecord record;
  record.setName("Swirl");
  record.setBene("p=pal(3); x*y");
  // The deleted line appears only for a value other than zero, as the second record below shows by
  // leaving it out.
  record.setDeleted(2);
  record.setCreated(*oleDateFromCalendar({2025, 12, 18, 7, 3, 9}));
  for (const char* song : {"/m/one.mp3", "/m/two.mp3", "/m/three.mp3"}) record.songAssociations().add(song);
  EXPECT_EQ(recordText(record),
            "name=Swirl\n"
            "bene=p=pal(3); x*y\n"
            "creator=\n"
            "fileversion=34\n"
            "deleted=2\n"
            "creationdate=12/18/2025 07:03:09\n"
            "songassoc=/m/one.mp3\n"
            "songassoc=/m/two.mp3\n"
            "songassoc=/m/three.mp3\n"
            "end\n"
            "\n");

  BeneRecord bare;
  // Day 0 of this date format is 12/30/1899, as the expected text shows.
  bare.setCreated(0);
  EXPECT_EQ(recordText(bare), "name=\nbene=\ncreator=\nfileversion=34\ncreationdate=12/30/1899 00:00:00\nend\n\n");
}

// A name with a line break in it must not end its line and smuggle in lines of its own.
TEST(RecordTextTest, LineBreaksInsideValuesBecomeBlanks) {
  BeneRecord record;
  // Each break character turns into one blank, so the CR LF pair in the bene below becomes two.
  // The text after the breaks stays part of the name.
  record.setName("A\nend\nname=Evil\r");
  record.setBene("x\r\ny");
  const std::vector<std::unique_ptr<BeneRecord>> parsed = parseAll(recordText(record));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(*parsed[0]->name(), "A end name=Evil ");
  EXPECT_EQ(*parsed[0]->bene(), "x  y");
}

struct ParseCase {
  const char* what;
  const char* text;
  // "name|bene|creator|fileversion|deleted" of each record in order.
  std::vector<std::string> expected;
};

// Puts the fields on one line for easy comparison. An absent field and an empty one look the same
// here.
std::string summary(const BeneRecord& r) {
  return std::string(r.nameText()) + "|" + std::string(r.beneTextOrEmpty()) + "|" + std::string(r.creatorText()) +
         "|" + std::to_string(r.fileVersion()) + "|" + std::to_string(r.deleted());
}

TEST(RecordParserTest, LineKindsAndTheirEdgeCases) {
  // A record without a fileversion line shows 34. In version 1 the name ZBuiltin07 opens no
  // record, so its bene and end lines fall outside and are ignored, while ZBuiltin7 and
  // ZBuiltin070 do not have exactly two digits and are kept.
  const ParseCase cases[] = {
      {"plain", "name=A\nbene=x\ncreator=me\nfileversion=3\nend\n", {"A|x|me|3|0"}},
      {"any line starting with end closes", "name=A\nbene=x\nendless\nbene=y\n", {"A|x||34|0"}},
      {"no end before the next name drops the record", "name=A\nbene=x\nname=B\nend\n", {"B|||34|0"}},
      {"no end at all", "name=A\nbene=x\n", {}},
      {"field lines outside a record are ignored", "bene=x\ncreator=c\nend\nname=A\nend\n", {"A|||34|0"}},
      {"comments, blanks and unknown lines", "name=A\n;bene=q\n\r\n\nBene=z\n bene=z\nend\n", {"A|||34|0"}},
      {"runs of CR and LF end a line", "name=A\r\r\nbene=x\r\r\r\nend\r\n", {"A|x||34|0"}},
      {"a line that starts with CR is blank", "name=A\n\rbene=x\nend\n", {"A|||34|0"}},
      {"numbers read like atoi", "name=A\nfileversion=  -12abc\ndeleted=x\nend\n", {"A|||-12|0"}},
      {"deleted", "name=A\ndeleted=+7\nend\n", {"A|||34|7"}},
      {"the key must match exactly at the start", "name=A\nbene =y\nbene=x\nend\n", {"A|x||34|0"}},
      {"version-1 placeholders are skipped with their fields",
       "version=1\nname=ZBuiltin07\nbene=p\nend\nname=ZBuiltin7\nbene=q\nend\nname=ZBuiltin070\nend\n",
       {"ZBuiltin7|q||34|0", "ZBuiltin070|||34|0"}},
      {"placeholders are only skipped in version 1", "version=34\nname=ZBuiltin07\nbene=p\nend\n",
       {"ZBuiltin07|p||34|0"}},
      {"placeholder names are case-sensitive", "version=1\nname=zbuiltin07\nend\n", {"zbuiltin07|||34|0"}},
      {"empty values", "name=\nbene=\ncreator=\nend\n", {"|||34|0"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& record : parseAll(c.text)) got.push_back(summary(*record));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RecordParserTest, AbsentCreatorReadsBackEmpty) {
  BeneRecord record;
  record.setName("N");
  auto parsed = parseAll(recordText(record));
  ASSERT_EQ(parsed.size(), 1u);
  // The writer puts out a creator line even when there is none, so the parser finds an empty value
  // and not an absent one.
  ASSERT_NE(parsed[0]->creator(), nullptr);
  EXPECT_EQ(*parsed[0]->creator(), "");
}

TEST(RecordParserTest, CreationDatesWithoutAllFiveSeparatorsOrNotADateAreIgnored) {
  // The same moment as the first date line fed below, which is what a rejected second date must
  // leave in place.
  const double kept = *oleDateFromCalendar({2001, 1, 2, 3, 4, 5});
  struct Case {
    const char* value;
    std::optional<CalendarTime> expected;  // none: the time the record was read is kept
  } cases[] = {
      {"12/18/2025 12:00:00", CalendarTime{2025, 12, 18, 12, 0, 0}},
      {"1/2/2003 4:5:6", CalendarTime{2003, 1, 2, 4, 5, 6}},
      {"12/18/2025 12:00", std::nullopt},
      {"12/18/2025", std::nullopt},
      {"02/30/2020 10:00:00", std::nullopt},
      {"12/18/2025 25:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RecordParser parser;
    std::string name = "name=A";
    parser.parseRecordLine(name);
    // Give the open record a known time, so that keeping it shows.
    std::string first = "creationdate=01/02/2001 03:04:05";
    parser.parseRecordLine(first);
    // A second date line in the same record replaces the first if it is valid. "12/18/2025 12:00"
    // has two slashes, a blank and one colon, only four of the five separators, so it is ignored.
    std::string line = std::string("creationdate=") + c.value;
    parser.parseRecordLine(line);
    std::string end = "end";
    parser.parseRecordLine(end);
    auto record = parser.takeFinishedRecord();
    ASSERT_NE(record, nullptr);
    if (c.expected) {
      EXPECT_EQ(calendarFromOleDate(record->created()), *c.expected);
    } else {
      EXPECT_DOUBLE_EQ(record->created(), kept);
    }
  }
  // Without any date line a record keeps the time it was read at.
  const double before = currentOleDate();
  // The only date line here is rejected, so the creation time must lie between the two clock
  // readings around this call.
  auto records = parseAll("name=A\ncreationdate=12/18/2025 12:00\nend\n");
  const double after = currentOleDate();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GE(records[0]->created(), before);
  EXPECT_LE(records[0]->created(), after);
}

TEST(RecordParserTest, ParseRecordLineStripsTheLineEndInPlace) {
  RecordParser parser;
  // The whole run of trailing CR and LF characters has to go, not just one pair.
  std::string line = "version=7\r\n\r";
  parser.parseRecordLine(line);
  EXPECT_EQ(line, "version=7");
  EXPECT_EQ(parser.fileVersion(), 7);
}

TEST(RecordParserTest, ParseRecordTextKeepsOnlyTheLastRecordItCloses) {
  RecordParser parser;
  // Closing B replaces A, which nobody had taken.
  parser.parseRecordText("name=A\nend\nname=B\nbene=b\nend\nname=C\nbene=c");
  std::unique_ptr<BeneRecord> record = parser.takeFinishedRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record->name(), "B");
  // Taking a record hands it over, so asking a second time gives nothing.
  EXPECT_EQ(parser.takeFinishedRecord(), nullptr);
  // The last piece, without a line break, was fed too: C is open and the next text closes it.
  EXPECT_TRUE(parser.hasOpenRecord());
  parser.parseRecordText("end\n");
  record = parser.takeFinishedRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record->bene(), "c");
}

TEST(FormatRecordTest, TextsThatDoNotFitAreNotCut) {
  BeneRecord record;
  record.setName("N");
  record.setCreated(0);
  // The length of everything except the bene. A bene of total - overhead characters then makes the
  // text exactly total long.
  const size_t overhead = recordText(record).size();  // with an empty bene
  // The guard follows the text directly, as arrays of char need no padding between them, so a
  // write past the end of the buffer would change it.
  struct Buffer {
    std::array<char, kRecordBufferSize> text;
    std::array<char, 64> guard;
  };
  // The sizes sit on both sides of the limit: the longest text that fits, one character more, and
  // one far too long.
  for (const size_t total : {kRecordBufferSize - 1, kRecordBufferSize, kRecordBufferSize + 3000}) {
    SCOPED_TRACE(total);
    record.setBene(std::string(total - overhead, 'x'));
    ASSERT_EQ(recordText(record).size(), total);
    Buffer buffer;
    buffer.text.fill('#');
    buffer.guard.fill('#');
    // The closing zero needs a place too, so a text of exactly kRecordBufferSize characters no
    // longer fits.
    const bool fits = total + 1 <= kRecordBufferSize;
    EXPECT_EQ(formatRecord(record, std::span<char, kRecordBufferSize>(buffer.text)), fits);
    if (fits) {
      EXPECT_EQ(std::string(buffer.text.data()), recordText(record));
    } else {
      // On failure the buffer holds an empty string and not the first part of a record.
      EXPECT_EQ(buffer.text[0], '\0');
    }
    EXPECT_EQ(std::string(buffer.guard.begin(), buffer.guard.end()), std::string(64, '#'));
  }
}

}  // namespace
}  // namespace zarno::library
