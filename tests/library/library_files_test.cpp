/*
 * Exercises the library files in a temporary data directory. A load reads the user's zarno.zar and
 * puts the built-in collection behind it; a save writes the user's records back to zarno.zar and
 * the visible records of both kinds to zarno.all. Many tests then read the result into a fresh
 * library, which plays the next start. The order counts: the user's library is written only after
 * it was loaded. Further tests add file modes, other encodings, damaged text, several processes
 * saving to one file, and saves killed midway.
 */
#include "library/library_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "language/parse_error.h"
#include "library/bene_library.h"
#include "support/temporary_directory.h"
#include "library/record_text.h"
#include "platform/message_sink.h"
#include "support/unprivileged_child.h"
#include "render/bene_renderer.h"

namespace zarno::library {
namespace {

using LibraryFilesTest = testing::DataDirectoryTest;

// The default date is an OLE date, days since 30 December 1899 with the time as a fraction:
// 40000.25 is 6 July 2009, 06:00, which the file test below expects as text.
std::unique_ptr<BeneRecord> makeRecord(std::string_view name, std::string_view bene, double created = 40000.25) {
  auto record = std::make_unique<BeneRecord>();
  record->setName(name);
  record->setBene(bene);
  record->setCreator("tester");
  record->setCreated(created);
  return record;
}

std::vector<std::unique_ptr<BeneRecord>> builtinRecords() { return builtinCollection(); }

TEST_F(LibraryFilesTest, TheFirstRecordOfANameWinsWithinAndAcrossFiles) {
  // Names differ by case, so "A" and "a" both stay, while the second "A" with bene 3 is dropped.
  // Of the second file only "B" is new, which makes three records.
  writeFile(path("one.zar"), "version=34\r\nname=A\r\nbene=1\r\nend\r\n\r\nname=a\r\nbene=2\r\nend\r\n"
                             "name=A\r\nbene=3\r\nend\r\n");
  writeFile(path("two.zar"), "version=34\nname=a\nbene=4\nend\nname=B\nbene=5\nend\n");
  BeneLibrary library;
  ASSERT_TRUE(readLibraryFile(library, path("one.zar"), false));
  // The last argument marks the records read from this file as built in. The "a" that came first
  // from the user's file keeps its own mark.
  ASSERT_TRUE(readLibraryFile(library, path("two.zar"), true));
  ASSERT_EQ(library.count(), 3u);
  EXPECT_EQ(*library.record(library.findRecord("A", std::nullopt))->bene(), "1");
  const BeneRecord* lower = library.record(library.findRecord("a", std::nullopt));
  EXPECT_EQ(*lower->bene(), "2");
  EXPECT_FALSE(lower->builtIn());
  EXPECT_TRUE(library.record(library.findRecord("B", std::nullopt))->builtIn());
  EXPECT_FALSE(readLibraryFile(library, path("missing.zar"), false));
  EXPECT_EQ(library.count(), 3u);
}

TEST_F(LibraryFilesTest, LoadingReadsTheUserLibraryThenTheBuiltInCollection) {
  const std::vector<std::unique_ptr<BeneRecord>> builtins = builtinRecords();
  ASSERT_GE(builtins.size(), 2u);
  const std::string hidden(builtins[0]->nameText());
  const std::string shadowed(builtins[1]->nameText());
  // The first built-in bene is covered by a deleted record of the same name, the second by a
  // version of the user's own.
  writeFile(path("zarno.zar"), "version=34\r\nname=" + hidden + "\r\nbene=x\r\ncreator=\r\nfileversion=34\r\n"
                               "deleted=1\r\ncreationdate=01/01/2020 00:00:00\r\nend\r\n\r\n"
                               "name=" + shadowed + "\r\nbene=mine\r\nend\r\n");
  BeneLibrary library;
  ASSERT_TRUE(loadBeneLibrary(library, path("zarno.zar")));
  EXPECT_FALSE(std::filesystem::exists(path("zarno.tmp")));
  // The two user records take the places of the built-in ones they cover, so the total is that of
  // the collection alone.
  ASSERT_EQ(library.count(), builtins.size());
  const BeneRecord* tombstone = library.record(library.findRecord(hidden, std::nullopt));
  EXPECT_EQ(tombstone->deleted(), 1);
  EXPECT_FALSE(tombstone->builtIn());
  const BeneRecord* mine = library.record(library.findRecord(shadowed, std::nullopt));
  EXPECT_EQ(*mine->bene(), "mine");
  EXPECT_FALSE(mine->builtIn());
  // The rest must come from the collection unchanged, so they are looked up by name and text
  // together.
  for (size_t i = 2; i < builtins.size(); ++i) {
    const int32_t index = library.findRecord(builtins[i]->nameText(), builtins[i]->beneTextOrEmpty());
    ASSERT_GE(index, 0) << builtins[i]->nameText();
    EXPECT_TRUE(library.record(index)->builtIn());
  }

  BeneView view;
  view.attach(&library);
  // The library still counts the deleted record, but the view leaves it out.
  EXPECT_EQ(view.count(), builtins.size() - 1);

  ASSERT_TRUE(saveBeneLibrary(library));
  const std::string user = *readFile(path("zarno.zar"));
  const std::string all = *readFile(path("zarno.all"));
  // The deleted record has to stay in the user's file, or the built-in bene would be back at the
  // next start. Built-in benes that nobody touched are not written there.
  EXPECT_NE(user.find("name=" + hidden + "\r\nbene=x\r\ncreator=\r\nfileversion=34\r\ndeleted=1\r\n"), std::string::npos);
  EXPECT_NE(user.find("name=" + shadowed + "\r\n"), std::string::npos);
  EXPECT_EQ(user.find("name=" + std::string(builtins[2]->nameText()) + "\r\n"), std::string::npos);
  // The export is the opposite: it leaves out what is deleted and carries the built-in benes along
  // with the user's.
  EXPECT_EQ(all.find("name=" + hidden + "\r\n"), std::string::npos);
  EXPECT_NE(all.find("name=" + shadowed + "\r\nbene=mine\r\n"), std::string::npos);
  EXPECT_NE(all.find("name=" + std::string(builtins[2]->nameText()) + "\r\n"), std::string::npos);

  // A second load adds nothing; a fresh start keeps the built-in bene hidden.
  loadBeneLibrary(library, path("zarno.zar"));
  EXPECT_EQ(library.count(), builtins.size());
  BeneLibrary restarted;
  loadBeneLibrary(restarted, path("zarno.zar"));
  view.attach(&restarted);
  EXPECT_EQ(view.count(), builtins.size() - 1);
}

TEST_F(LibraryFilesTest, DeletingABuiltInBeneThroughAViewKeepsItDeletedAfterARestart) {
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  BeneView view;
  view.attach(&library);
  const size_t visible = view.count();
  ASSERT_GT(visible, 0u);
  const std::string name(view.record(0)->nameText());
  ASSERT_TRUE(view.record(0)->builtIn());
  // No save is called here, yet both files are read below: deleting through the view has to write
  // them itself.
  ASSERT_TRUE(view.deleteAt(0));
  view.rebuild();
  EXPECT_EQ(view.count(), visible - 1);
  // The user's file had no record of this name before. One is needed now to keep the built-in bene
  // hidden.
  EXPECT_NE(readFile(path("zarno.zar"))->find("name=" + name + "\r\n"), std::string::npos);
  EXPECT_EQ(readFile(path("zarno.all"))->find("name=" + name + "\r\n"), std::string::npos);

  BeneLibrary restarted;
  loadBeneLibrary(restarted, path("zarno.zar"));
  BeneView again;
  again.attach(&restarted);
  EXPECT_EQ(again.count(), visible - 1);
}

TEST_F(LibraryFilesTest, NothingIsWrittenBeforeTheLibraryWasLoaded) {
  BeneLibrary library;
  auto record = makeRecord("A", "x");
  library.addRecord(record, false);
  // The flag chooses the file: false is the user's library, true the export. Neither may be
  // written before a load.
  EXPECT_FALSE(writeLibraryFile(library, false));
  EXPECT_FALSE(writeLibraryFile(library, true));
  EXPECT_FALSE(saveBeneLibrary(library));
  EXPECT_FALSE(std::filesystem::exists(path("zarno.all")));
}

TEST_F(LibraryFilesTest, FilesEndEveryLineWithCrLfAndReadBackTheSame) {
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  const size_t builtins = library.count();
  // The names are added out of order on purpose: the file is expected to start with Alpha,
  // followed by beta.
  for (auto name : {"gamma", "Alpha", "beta"}) {
    auto record = makeRecord(name, std::string("x*") + name[0]);
    record->songAssociations().add("/songs/a b.mp3");
    // The path holds an equals sign, so reading must split the line at the first one only, or the
    // song would come back changed.
    record->songAssociations().add("/songs/c=d.ogg");
    library.addRecord(record, false);
  }
  ASSERT_TRUE(saveBeneLibrary(library));
  const std::string user = *readFile(path("zarno.zar"));
  // This also shows that the file opens with the user's first record and not with a built-in one.
  EXPECT_TRUE(user.starts_with("version=34\r\nname=Alpha\r\nbene=x*A\r\ncreator=tester\r\nfileversion=34\r\n"
                               "creationdate=07/06/2009 06:00:00\r\nsongassoc=/songs/a b.mp3\r\n"
                               "songassoc=/songs/c=d.ogg\r\nend\r\n\r\nname=beta\r\n"));
  for (size_t i = 0; i < user.size(); ++i) {
    if (user[i] == '\n') {
      ASSERT_TRUE(i > 0 && user[i - 1] == '\r') << "at " << i;
    }
  }
  BeneLibrary reread;
  ASSERT_TRUE(readLibraryFile(reread, path("zarno.zar"), false));
  ASSERT_EQ(reread.count(), 3u);
  // The file's order need not be the library's, so each record is matched by name and compared
  // through its full text.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(recordText(*reread.record(i)), recordText(*library.record(library.findRecord(reread.record(i)->nameText(), std::nullopt))));
  BeneLibrary exported;
  ASSERT_TRUE(readLibraryFile(exported, path("zarno.all"), false));
  EXPECT_EQ(exported.count(), builtins + 3);
}

TEST_F(LibraryFilesTest, RecordsTooLongForTheSendBufferAreSavedAndReadWhole) {
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  auto record = makeRecord("Long", "x+" + std::string(6000, '1'));
  // The bene has 6002 characters and the three songs 1505 each, 10517 together before any key or
  // line end is counted.
  for (char c : {'a', 'b', 'c'}) record->songAssociations().add("/" + std::string(1500, c) + ".mp3");
  const std::string expected = recordText(*record);
  std::array<char, kRecordBufferSize> buffer;
  // This proves that the record really exceeds the fixed buffer. Without it the save below could
  // pass without testing the long case.
  EXPECT_FALSE(formatRecord(*record, buffer));
  library.addRecord(record, false);
  ASSERT_TRUE(saveBeneLibrary(library));

  BeneLibrary restarted;
  loadBeneLibrary(restarted, path("zarno.zar"));
  const int32_t index = restarted.findRecord("Long", std::nullopt);
  ASSERT_GE(index, 0);
  EXPECT_EQ(recordText(*restarted.record(index)), expected);
}

// Only a line beyond any sane length is split; its remainder is a line of its own.
TEST_F(LibraryFilesTest, AbsurdlyLongLinesAreSplit) {
  // The key "bene=" takes 5 characters of the first piece, so kMaxLineLength - 5 of the x's fit.
  // The 5 left over form a line of their own, and the record still ends properly.
  std::string text = "version=34\nname=A\nbene=" + std::string(kMaxLineLength, 'x') + "\nend\n";
  writeFile(path("big.zar"), text);
  BeneLibrary library;
  ASSERT_TRUE(readLibraryFile(library, path("big.zar"), false));
  ASSERT_EQ(library.count(), 1u);
  EXPECT_EQ(library.record(0)->bene()->size(), kMaxLineLength - 5);
}

TEST_F(LibraryFilesTest, AUserLibraryThatWasNeverReadIsNotOverwritten) {
  const std::string original = "version=34\r\nname=Precious\r\nbene=x\r\nend\r\n";
  writeFile(path("zarno.zar"), original);
  BeneLibrary library;
  library.setUserPath(path("zarno.zar"));  // as if reading it had failed
  auto record = makeRecord("New", "y");
  library.addRecord(record, false);
  EXPECT_FALSE(writeLibraryFile(library, false));
  EXPECT_EQ(*readFile(path("zarno.zar")), original);
  // The refusal protects the user's library alone; the export can be written in the same state.
  EXPECT_TRUE(writeLibraryFile(library, true));

  // Once read, it is ours to write.
  loadBeneLibrary(library, path("zarno.zar"));
  // The load joined Precious from the file with New, which was already in memory, so writing now
  // loses neither.
  EXPECT_TRUE(writeLibraryFile(library, false));
  const std::string now = *readFile(path("zarno.zar"));
  EXPECT_NE(now.find("name=Precious"), std::string::npos);
  EXPECT_NE(now.find("name=New"), std::string::npos);
}

// Run as nobody, for whom modes hold (root may write anything): a library that may not be
// written stays as it is and the user learns it; in a directory that takes no new file a
// writable library is written in place, so the bene just saved is there at the next start.
TEST_F(LibraryFilesTest, PermissionsDecideWhetherAndHowTheFilesAreWritten) {
  // Only the owner of a file may change its mode, so the directory is handed over before the child
  // starts calling chmod.
  test_support::handOver(home_);
  // The child reports the first thing that went wrong as text, and an empty text means success. An
  // expectation that fails in another process would not be counted in this one.
  const std::string answer = test_support::inUnprivilegedChild([this]() -> std::string {
    std::vector<std::string> messages;
    platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
    const std::string original = "version=34\r\nname=Mine\r\nbene=x\r\nend\r\n";
    writeFile(path("zarno.zar"), original);
    chmod(path("zarno.zar").c_str(), 0444);
    BeneLibrary library;
    loadBeneLibrary(library, path("zarno.zar"));
    if (library.findRecord("Mine", std::nullopt) < 0) return "a read-only library is not shown";
    if (writeLibraryFile(library, false)) return "a read-only library was written";
    if (*readFile(path("zarno.zar")) != original) return "a read-only library was replaced";
    // Loading the read-only file must stay silent and the refused write must report once, so
    // exactly one message is expected by now.
    if (messages.size() != 1 || messages[0].find(path("zarno.zar")) == std::string::npos ||
        messages[0].find("Permission denied") == std::string::npos) {
      return "the failure was not reported with the file and the reason: " +
             (messages.empty() ? std::string("nothing") : messages[0]);
    }

    // Mode 0 makes the load fail. The mode is opened again before the write, so that only the
    // failed load, and not the permission, can be the reason for the refusal.
    chmod(path("zarno.zar").c_str(), 0);
    BeneLibrary unreadable;
    loadBeneLibrary(unreadable, path("zarno.zar"));
    chmod(path("zarno.zar").c_str(), 0644);
    if (writeLibraryFile(unreadable, false)) return "a library never read was written";
    if (*readFile(path("zarno.zar")) != original) return "a library never read was replaced";

    // The data directory closed, the files themselves writable.
    BeneLibrary user;
    loadBeneLibrary(user, path("zarno.zar"));
    // The export must exist before the directory is closed, because afterwards no new file can be
    // created. It starts empty, so the name found in it below can only come from the save.
    writeFile(path("zarno.all"), "");
    auto record = makeRecord("Just Saved", "x*y");
    user.addRecord(record, false);
    // Without write permission on the directory nothing in it can be created or renamed, which
    // leaves writing into the existing files as the only way.
    chmod(home_.c_str(), 0555);
    const bool saved = saveBeneLibrary(user);
    // The mode is restored before any return, so the directory can be changed again whatever the
    // result was.
    chmod(home_.c_str(), 0755);
    if (!saved) return "a writable library in a closed directory was not saved in place";
    BeneLibrary next;
    loadBeneLibrary(next, path("zarno.zar"));
    if (next.findRecord("Just Saved", std::nullopt) < 0) return "the bene just saved is gone at the next start";
    if (next.findRecord("Mine", std::nullopt) < 0) return "the bene saved before is gone";
    if (readFile(path("zarno.all"))->find("name=Just Saved\r\n") == std::string::npos) return "no export in place";
    return "";
  });
  EXPECT_EQ(answer, "");
}

TEST_F(LibraryFilesTest, OnlyRegularFilesAreRead) {
  std::filesystem::create_directory(path("folder.zar"));
  ASSERT_EQ(mkfifo(path("pipe.zar").c_str(), 0600), 0);  // opening it could wait for a writer
  BeneLibrary library;
  EXPECT_FALSE(readLibraryFile(library, path("folder.zar"), false));
  EXPECT_FALSE(readLibraryFile(library, path("pipe.zar"), false));
  EXPECT_EQ(library.count(), 0u);
}

TEST_F(LibraryFilesTest, ALibraryBehindASymbolicLinkIsWrittenWhereItLies) {
  std::filesystem::create_directory(path("real"));
  writeFile(path("real/library.zar"), "version=34\nname=Old\nbene=x\nend\n");
  std::filesystem::create_symlink(path("real/library.zar"), path("zarno.zar"));
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  auto record = makeRecord("New", "y");
  library.addRecord(record, false);
  ASSERT_TRUE(writeLibraryFile(library, false));
  // Renaming a new file onto the link would replace the link and leave the real file old. Both are
  // checked: the link is still a link, and its target holds the new record.
  EXPECT_TRUE(std::filesystem::is_symlink(path("zarno.zar")));
  EXPECT_NE(readFile(path("real/library.zar"))->find("name=New\r\n"), std::string::npos);
}

TEST_F(LibraryFilesTest, TheBuiltInCollectionIsLoadedEvenWhenItsCopyCannotBeWritten) {
  // A directory under the temporary file's name makes creating that file fail.
  std::filesystem::create_directory(path("zarno.tmp"));
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  EXPECT_EQ(library.count(), builtinRecords().size());
}

TEST_F(LibraryFilesTest, ARecordFromTheLiveBeneTakesItsTextNameAndSongs) {
  render::BeneRenderer renderer;
  language::ParseError error;
  std::string text = "x * y";
  ASSERT_TRUE(renderer.loadBene("Swirl+3", text, error));
  SongAssociations songs;
  songs.add("/m/a.mp3");
  songs.add("/m/b.mp3");
  const double before = currentOleDate();
  std::unique_ptr<BeneRecord> record = toBeneRecord(renderer, songs);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record->name(), "Swirl+3");
  // The record does not repeat the input "x * y": the spaces are gone and the three colour
  // statements that the input left out are written in full.
  EXPECT_EQ(*record->bene(), "r=x; g=x; b=x; x*y");
  // A record made from the live bene names no creator; the pointer is null rather than a pointer
  // to an empty text.
  EXPECT_EQ(record->creator(), nullptr);
  EXPECT_EQ(record->songAssociations(), songs);
  EXPECT_FALSE(record->builtIn());
  // The clock was read before the record was made, so a date that was not set from the clock at
  // that time would fall below it.
  EXPECT_GE(record->created(), before);

  render::BeneRenderer unnamed;
  std::string plain = "x";
  ASSERT_TRUE(unnamed.loadBene(nullptr, plain, error));
  // A bene loaded with a null name gets a fixed one, so the record can still be found by name.
  EXPECT_EQ(*toBeneRecord(unnamed, {})->name(), "Unnamed");
}

// Five records as a library file holds them, with its line ends.
std::string fiveRecords(std::string_view lineEnd, bool withVersion = true) {
  std::string text = withVersion ? "version=34" + std::string(lineEnd) : std::string();
  for (int i = 1; i <= 5; ++i) {
    for (const std::string& line : {"name=Bene " + std::to_string(i), "bene=x*" + std::to_string(i) + "+y",
                                    std::string("creator=\xC3\xA9mile"), std::string("fileversion=34"),
                                    std::string("creationdate=02/03/2024 10:11:12"), std::string("end"),
                                    std::string()}) {
      text += line + std::string(lineEnd);
    }
  }
  return text;
}

// UTF-8 as UTF-16 code units, little or big endian, after the byte-order mark.
std::string asUtf16(std::string_view utf8, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t point = c;
    if (c >= 0xC0) {  // the two-byte sequences fiveRecords uses
      // For C3 A9 the lead byte gives 3 and the next 29 hex: 3 << 6 | 29 hex is E9 hex. The index
      // moves once here and once below, past both bytes.
      point = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      ++i;
    }
    ++i;
    const char low = static_cast<char>(point & 0xFF), high = static_cast<char>(point >> 8);
    // The braces build a string of exactly two characters. For plain ASCII one of them is zero and
    // must be kept, which a C string would not do.
    out += little ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

// Files as editors save them read in full, and a start and an exit keep every record.
TEST_F(LibraryFilesTest, LibrariesInOtherEncodingsAndLineEndsKeepEveryRecordThroughAStartAndAnExit) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Without a version line the byte-order mark sits directly before "name=Bene 1". If it were
  // taken as part of the key, the first record would be lost.
  const Case cases[] = {
      {"CR LF", fiveRecords("\r\n")},
      {"LF", fiveRecords("\n")},
      {"CR only", fiveRecords("\r")},
      {"UTF-8 byte-order mark, no version line", "\xEF\xBB\xBF" + fiveRecords("\r\n", false)},
      {"UTF-16 little endian", asUtf16(fiveRecords("\r\n"), true)},
      {"UTF-16 big endian", asUtf16(fiveRecords("\n"), false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path("zarno.zar"), c.bytes);
    std::vector<std::string> messages;
    platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
    {
      // The block ends this library before the file is read again, as an exit would.
      BeneLibrary library;
      loadBeneLibrary(library, path("zarno.zar"));
      ASSERT_TRUE(saveBeneLibrary(library));
    }
    BeneLibrary restarted;
    // Reading only the file leaves the built-in collection out, so the count is exactly the five
    // records.
    ASSERT_TRUE(readLibraryFile(restarted, path("zarno.zar"), false));
    platform::setMessageSink({});
    ASSERT_EQ(restarted.count(), 5u);
    for (int i = 1; i <= 5; ++i) {
      const BeneRecord* record = restarted.record(restarted.findRecord("Bene " + std::to_string(i), std::nullopt));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->beneTextOrEmpty(), "x*" + std::to_string(i) + "+y");
      EXPECT_EQ(record->creatorText(), "\xC3\xA9mile");
      // The date passed through the file twice, so this also shows that a load and a save do not
      // shift it.
      EXPECT_EQ(formatRecordDate(*record, true, true, false), "02/03/2024 10:11:12");
    }
    // The message is evaluated only when the expectation fails, that is, when there is a first
    // one. Another encoding is not damage: no message and no copy of the file.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_FALSE(std::filesystem::exists(path("zarno.zar.bak")));
  }
}

// Text the reader has to skip is not written over without a copy of the file as it was.
TEST_F(LibraryFilesTest, ALibraryWithTextThatCannotBeReadIsKeptAsItWasBeforeItIsRewritten) {
  std::string damaged = fiveRecords("\r\n");
  // The zero bytes land in front of the key, so this line no longer starts with "name=" and the
  // third record cannot be recognised.
  damaged.insert(damaged.find("name=Bene 3"), std::string(64, '\0'));
  writeFile(path("zarno.zar"), damaged);
  // The usual name for the copy is taken by an older one, which must survive, so the new copy has
  // to move on to the next number.
  writeFile(path("zarno.zar.bak"), "an older copy");
  std::vector<std::string> messages;
  platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
  {
    BeneLibrary library;
    loadBeneLibrary(library, path("zarno.zar"));
    EXPECT_EQ(library.findRecord("Bene 3", std::nullopt), -1);
    // Saving twice must not copy twice: the second save would only copy the file that the first
    // one has already rewritten.
    ASSERT_TRUE(saveBeneLibrary(library));
    ASSERT_TRUE(saveBeneLibrary(library));
  }
  {
    // The rewritten file no longer holds the damage, so this start must neither report anything
    // nor make another copy.
    BeneLibrary restarted;
    loadBeneLibrary(restarted, path("zarno.zar"));
    ASSERT_TRUE(saveBeneLibrary(restarted));
  }
  platform::setMessageSink({});
  // The comparison covers every byte, including the 64 zeros, and fails if the copy does not
  // exist.
  EXPECT_EQ(readFile(path("zarno.zar.bak.1")), damaged);
  EXPECT_EQ(readFile(path("zarno.zar.bak")), "an older copy");
  EXPECT_FALSE(std::filesystem::exists(path("zarno.zar.bak.2")));
  ASSERT_EQ(messages.size(), 1u) << "one message, at the start that found the damage";
  EXPECT_NE(messages[0].find("\"" + path("zarno.zar.bak.1") + "\""), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("5 lines"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("line 16"), std::string::npos) << messages[0];
  BeneLibrary reread;
  ASSERT_TRUE(readLibraryFile(reread, path("zarno.zar"), false));
  EXPECT_EQ(reread.count(), 4u);
}

// Run as nobody: without a place for the copy the damaged file is not written at all.
TEST_F(LibraryFilesTest, ADamagedLibraryThatCannotBeCopiedAsideIsLeftAsItIs) {
  test_support::handOver(home_);
  const std::string answer = test_support::inUnprivilegedChild([this]() -> std::string {
    std::vector<std::string> messages;
    platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
    // The text after the record's end belongs to no record, which is enough to count as damage.
    const std::string damaged = "version=34\r\nname=A\r\nbene=x\r\nend\r\nstray text\r\n";
    writeFile(path("zarno.zar"), damaged);
    chmod(home_.c_str(), 0555);  // the file may be written in place, but no copy can be made
    BeneLibrary library;
    loadBeneLibrary(library, path("zarno.zar"));
    auto record = makeRecord("New", "y");
    library.addRecord(record, false);
    const bool saved = writeLibraryFile(library, false);
    chmod(home_.c_str(), 0755);
    if (saved) return "the damaged library was written without a copy";
    if (*readFile(path("zarno.zar")) != damaged) return "the damaged library was changed";
    // The single message comes from the load and already says that no copy could be kept. The
    // refused write adds none.
    if (messages.size() != 1 || messages[0].find("no copy of it could be kept") == std::string::npos) {
      return "expected one message at the start, got " + std::to_string(messages.size()) +
             (messages.empty() ? std::string() : ": " + messages[0]);
    }
    return "";
  });
  EXPECT_EQ(answer, "");
}

// A process of its own with a library of its own, loaded at its start, that adds or deletes a
// bene and saves when told to over a pipe, as a second Zarno on the same data directory would.
class LibraryProcess {
 public:
  // The constructor does not wait until the child has loaded its library. A command sent early
  // stays in the pipe until the child reads it.
  explicit LibraryProcess(const std::string& path) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      // When serving ends, the child leaves through _exit, so it never returns into the test or
      // runs the destructors it inherited with the fork.
      serve(path, toChild[0], fromChild[1]);
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    commands_ = toChild[1];
    answers_ = fromChild[0];
  }
  ~LibraryProcess() {
    // Without a child there is nobody to tell or to wait for.
    if (pid_ <= 0) return;
    // Not just a closed pipe: the processes forked later hold its other end too.
    send("quit");
    ::close(commands_);
    ::close(answers_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // "add NAME" or "delete NAME", then a save; true when the save succeeded.
  bool run(const std::string& command) { return send(command) && answer(); }
  // Sending without waiting lets several processes save at once. Each command sent this way needs
  // one call of answer() before the next, or replies would be matched to the wrong command.
  bool send(const std::string& command) {
    const std::string line = command + "\n";
    return ::write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // Blocks until the child has saved. If the child is gone, the read yields no byte and the answer
  // is false.
  bool answer() {
    char reply = 0;
    return ::read(answers_, &reply, 1) == 1 && reply == '1';
  }

 private:
  static void serve(const std::string& path, int commands, int answers) {
    BeneLibrary library;
    loadBeneLibrary(library, path);
    std::string line;
    char c;
    // Commands are read byte by byte up to the line end, so it does not matter how the pipe
    // divides them.
    while (::read(commands, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // Quitting neither saves nor replies; returning leads straight to the child's exit.
      if (line == "quit") return;
      // The name is everything after the first space and may contain spaces itself: "add From A 1"
      // gives "From A 1".
      const std::string name = line.substr(line.find(' ') + 1);
      if (line.starts_with("add ")) {
        auto record = makeRecord(name, "x+" + std::to_string(line.size()));
        library.addRecord(record, true);
      } else if (const int32_t index = library.findRecord(name, std::nullopt); index >= 0) {
        library.deleteRecord(static_cast<size_t>(index), true);
      }
      // A reply follows each command, even a delete that found nothing, because the other side
      // waits for one.
      const char reply = saveBeneLibrary(library) ? '1' : '0';
      if (::write(answers, &reply, 1) != 1) return;
      line.clear();
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// Reads only the user's file, without the built-in collection, and skips records kept as deleted.
// A file that cannot be read gives an empty set.
std::set<std::string> visibleUserNames(const std::string& path) {
  BeneLibrary library;
  readLibraryFile(library, path, false);
  std::set<std::string> names;
  for (size_t i = 0; i < library.count(); ++i) {
    if (library.record(i)->deleted() == 0) names.emplace(library.record(i)->nameText());
  }
  return names;
}

TEST_F(LibraryFilesTest, TwoProcessesSavingInTurnKeepEachOthersBenesAndDeletions) {
  writeFile(path("zarno.zar"), "version=34\r\nname=Shared\r\nbene=x\r\nend\r\n\r\nname=Kept\r\nbene=y\r\nend\r\n");
  // Neither process loads again after its start, so what the other one saves later has to be taken
  // in by the saves themselves.
  LibraryProcess a(path("zarno.zar")), b(path("zarno.zar"));
  ASSERT_TRUE(a.run("add From A 1"));
  ASSERT_TRUE(b.run("add From B 1"));
  ASSERT_TRUE(a.run("add From A 2"));
  // The first process loaded Shared at its start and saves again after this. Its old copy must not
  // bring the record back.
  ASSERT_TRUE(b.run("delete Shared"));
  ASSERT_TRUE(a.run("add From A 3"));
  ASSERT_TRUE(b.run("add From B 2"));
  EXPECT_EQ(visibleUserNames(path("zarno.zar")),
            (std::set<std::string>{"From A 1", "From A 2", "From A 3", "From B 1", "From B 2", "Kept"}));
  // The last save was the second process's, so it wrote this export, with a bene that only the
  // first one was told to add.
  EXPECT_NE(readFile(path("zarno.all"))->find("name=From A 3\r\n"), std::string::npos)
      << "the export carries the benes the other process saved";
}

TEST_F(LibraryFilesTest, ProcessesSavingAtOnceLoseNoBene) {
  constexpr int kProcesses = 4;
  constexpr int kBenesEach = 25;
  std::vector<std::unique_ptr<LibraryProcess>> processes;
  // The pointers keep one owner for each child and its pipes. A copy made while the vector grows
  // would end the child and close the pipes when the old element is destroyed.
  for (int p = 0; p < kProcesses; ++p) processes.push_back(std::make_unique<LibraryProcess>(path("zarno.zar")));
  std::set<std::string> expected;
  for (int i = 0; i < kBenesEach; ++i) {
    // Every process saves at the same moment; then all wait for each other.
    for (int p = 0; p < kProcesses; ++p) {
      const std::string name = "P" + std::to_string(p) + " " + std::to_string(i);
      expected.insert(name);
      // Only sent here, not awaited, so that the saves overlap. Over all rounds this makes 4 × 25
      // = 100 names.
      ASSERT_TRUE(processes[p]->send("add " + name));
    }
    for (auto& process : processes) ASSERT_TRUE(process->answer());
  }
  EXPECT_EQ(visibleUserNames(path("zarno.zar")), expected);
}

// The collection shipped with the program: well formed, and every bene compiles.
TEST(BuiltinCollectionTest, EveryBeneIsWellFormedAndCompiles) {
  std::span<const uint8_t> bytes = builtinCollectionText();
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with("version=34\r\n") || text.starts_with("version=34\n"));
  // Deletions and songs are a user's own choices and have no place in the collection.
  EXPECT_EQ(text.find("deleted="), std::string::npos);
  EXPECT_EQ(text.find("songassoc="), std::string::npos);
  const std::vector<std::unique_ptr<BeneRecord>> records = builtinRecords();
  EXPECT_GE(records.size(), 12u);
  std::set<std::string> names;
  for (const auto& record : records) {
    SCOPED_TRACE(record->nameText());
    // Of two records with one name only the first would ever be shown, so each name must be new.
    EXPECT_TRUE(names.insert(std::string(record->nameText())).second);
    EXPECT_EQ(record->fileVersion(), 34);
    EXPECT_EQ(record->creatorText(), "Zarno");
    render::BeneRenderer renderer;
    language::ParseError error;
    std::string bene(record->beneTextOrEmpty());
    EXPECT_TRUE(renderer.loadBene(record->name()->c_str(), bene, error)) << record->beneTextOrEmpty();
  }
}

// A save killed at any moment leaves each file either complete and old or complete and new.
TEST_F(LibraryFilesTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  // The many long records give the kill a chance to land inside a write: the filler digits alone
  // come to 1500 × 150 = 225000 characters.
  for (int i = 0; i < 1500; ++i) {
    auto record = makeRecord("User " + std::to_string(i), "r=x*" + std::to_string(i) + "; g=y; b=t; " +
                                                          std::string(150, '1') + "+x*y");
    library.addRecord(record, false);
  }
  // Switches the library between exactly two states, with and without one large record. Two calls
  // must lead back to the same file texts, since the checks below accept only those two.
  auto toggle = [&library] {
    const int32_t index = library.findRecord("Toggle", std::nullopt);
    if (index >= 0) {
      library.deleteRecord(static_cast<size_t>(index), false);
    } else {
      auto record = makeRecord("Toggle", std::string(3000, '7'));
      library.addRecord(record, false);
    }
  };
  // The accepted texts are built in memory, so they do not depend on the saves being tested.
  const std::string oldUser = libraryFileText(library, false);
  const std::string oldAll = libraryFileText(library, true);
  toggle();
  const std::string newUser = libraryFileText(library, false);
  const std::string newAll = libraryFileText(library, true);
  toggle();
  // Kills are spread over about three saves, however fast the disk is.
  const auto start = std::chrono::steady_clock::now();
  // This save serves twice: it gives the time a save takes, and it puts complete old files in
  // place for the first kill to find.
  ASSERT_TRUE(saveBeneLibrary(library));
  const auto saveMicroseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // A save of 10000 µs gives a spread of 30000 µs. The limits hold it to at least 1000 µs after a
  // very quick save and at most 100000 µs after a slow one.
  const useconds_t spread = static_cast<useconds_t>(std::clamp<long long>(saveMicroseconds * 3, 1000, 100000));

  // The fixed seed repeats the same series of random numbers; where in a save each kill lands
  // still depends on the machine.
  std::mt19937 random(51000);
  int sawNew = 0;
  for (int round = 0; round < 40; ++round) {
    // Each child starts from the parent's library, which is in the old state, so its first toggle
    // adds the record.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child can only stop by being killed and never goes on with the
      // rest of the test.
      for (;;) {
        toggle();
        saveBeneLibrary(library);
      }
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, spread)(random));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child has been waited for, it can no longer be writing while the files are read.
    waitpid(child, &status, 0);
    const std::optional<std::string> user = readFile(path("zarno.zar"));
    const std::optional<std::string> all = readFile(path("zarno.all"));
    ASSERT_TRUE(user.has_value());
    ASSERT_TRUE(all.has_value());
    // The two files are judged separately: a kill between their writes may leave a new user
    // library beside an old export.
    ASSERT_TRUE(*user == oldUser || *user == newUser) << "round " << round << ", " << user->size() << " bytes";
    ASSERT_TRUE(*all == oldAll || *all == newAll) << "round " << round << ", " << all->size() << " bytes";
    sawNew += *user == newUser;
  }
  // Whatever the last save left must read back as a whole library.
  BeneLibrary reread;
  ASSERT_TRUE(readLibraryFile(reread, path("zarno.zar"), false));
  // The file holds 1500 or 1501 records, depending on which state was saved last.
  EXPECT_GE(reread.count(), 1500u);
  // How often the new file was seen depends on timing, so the number is recorded and not checked.
  RecordProperty("killsAfterTheNewFile", sawNew);
}

}  // namespace
}  // namespace zarno::library
