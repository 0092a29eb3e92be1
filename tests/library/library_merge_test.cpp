/*
 * Tests mergeUserLibrary, which settles each name from three sources: the text remembered at the
 * last sync, the library in this process and the records read from disk. The first test runs a
 * table of single-name situations, building the three sides afresh for each row, then checks both
 * the merged list and the state of the library afterwards. The second merges several names at once
 * to pin down order, duplicates and deleted records.
 */
#include "library/library_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/record_text.h"

namespace zarno::library {
namespace {

std::unique_ptr<BeneRecord> record(std::string_view name, std::string_view bene, double created) {
  auto r = std::make_unique<BeneRecord>();
  r->setName(name);
  r->setBene(bene);
  r->setCreated(created);
  return r;
}

// One name seen from the three sides of a save (as last synced, in this process, on disk now):
// a bene text and a creation date, or no record.
struct Side {
  const char* bene = nullptr;
  double created = 40000;
};

TEST(LibraryMergeTest, TheSideThatChangedWinsAndWhenBothDidTheLaterRecord) {
  struct Case {
    const char* what;
    Side synced, mine, disk;
    bool mineRemoved;      // this process removed the record outright
    bool mineBuiltIn;      // this process holds it as a built-in bene
    const char* expected;  // the bene written, or null for none
  };
  // A side given as {} has a null bene and so no record. The "carried unread" row and the
  // mineRemoved rows all lack a record here, but only mineRemoved counts as a deletion: the unread
  // x survives while the removed x yields nothing. With equal dates, 40002 on both sides, mine is
  // kept.
  const Case cases[] = {
      {"only this process changed it", {"x"}, {"mine"}, {"x"}, false, false, "mine"},
      {"only the other process changed it", {"x"}, {"x"}, {"theirs"}, false, false, "theirs"},
      {"both changed it, theirs later", {"x"}, {"mine", 40001}, {"theirs", 40002}, false, false, "theirs"},
      {"both changed it, mine later", {"x"}, {"mine", 40003}, {"theirs", 40002}, false, false, "mine"},
      {"both changed it at one time", {"x"}, {"mine", 40002}, {"theirs", 40002}, false, false, "mine"},
      {"gone from the disk", {"x"}, {"x"}, {}, false, false, "x"},
      {"removed here, unchanged there", {"x"}, {}, {"x"}, true, false, nullptr},
      {"removed here, changed there", {"x"}, {}, {"theirs"}, true, false, "theirs"},
      {"new on both sides, theirs later", {}, {"mine", 40001}, {"theirs", 40002}, false, false, "theirs"},
      {"saved by the other process only", {}, {}, {"theirs"}, false, false, "theirs"},
      {"carried unread, unchanged", {"x"}, {}, {"x"}, false, false, "x"},
      {"a built-in bene here, the other's own there", {}, {"builtin"}, {"theirs"}, false, true, "theirs"},
      {"a built-in bene here, nothing there", {}, {"builtin"}, {}, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeneLibrary library;
    BeneRecord* mine = nullptr;
    if (c.mine.bene != nullptr) {
      auto r = record("N", c.mine.bene, c.mine.created);
      r->setBuiltIn(c.mineBuiltIn);
      mine = r.get();
      library.addRecord(r, false);
    } else if (c.mineRemoved) {
      // Added and deleted again so that the library knows of the deletion; false leaves no
      // tombstone, unlike the true in the second test.
      auto r = record("N", "x", 40000);
      library.addRecord(r, false);
      library.deleteRecord(0, false);
    }
    if (c.synced.bene != nullptr) {
      // The synced text comes from the same name, bene and date, so a side still at x and 40000
      // matches it and counts as unchanged.
      library.userFile().remember("N", {recordText(*record("N", c.synced.bene, c.synced.created)), false});
    }
    std::vector<std::unique_ptr<BeneRecord>> disk;
    if (c.disk.bene != nullptr) disk.push_back(record("N", c.disk.bene, c.disk.created));

    const std::vector<MergedRecord> merged = mergeUserLibrary(library, disk);
    if (c.expected == nullptr) {
      EXPECT_TRUE(merged.empty());
      continue;
    }
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "N");
    // The newlines on both sides match the whole line, so a longer value that merely starts with
    // the expected one fails.
    EXPECT_NE(merged[0].text.find(std::string("\nbene=") + c.expected + "\n"), std::string::npos) << merged[0].text;
    if (mine != nullptr) {
      // The library's record, where it has one, is the record written; it stayed where it was.
      ASSERT_EQ(library.record(0), mine);
      // Holds even when the disk wins: with mine at 40001 and theirs at 40002, the object behind
      // mine ends up with their text.
      EXPECT_EQ(recordText(*mine), merged[0].text);
      EXPECT_FALSE(mine->builtIn());
    } else {
      EXPECT_EQ(library.count(), 0u) << "a record of the disk alone is carried, not added";
    }
  }
}

TEST(LibraryMergeTest, TheResultIsInLibraryOrderAndTombstonesStayTombstones) {
  BeneLibrary library;
  for (const char* name : {"beta", "Delta"}) {
    auto r = record(name, "x", 40000);
    library.addRecord(r, false);
  }
  library.deleteRecord(static_cast<size_t>(library.findRecord("Delta", std::nullopt)), true);
  std::vector<std::unique_ptr<BeneRecord>> disk;
  disk.push_back(record("gamma", "y", 40000));
  disk.push_back(record("Alpha", "z", 40000));
  disk.push_back(record("Alpha", "a second Alpha", 40000));
  const std::vector<MergedRecord> merged = mergeUserLibrary(library, disk);
  // Five inputs give four records, since only the first Alpha from the disk is kept. The order
  // ignores case: a plain byte comparison would put Delta before beta.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].name, "Alpha");
  EXPECT_NE(merged[0].text.find("bene=z\n"), std::string::npos);
  EXPECT_EQ(merged[1].name, "beta");
  EXPECT_EQ(merged[2].name, "Delta");
  EXPECT_TRUE(merged[2].deleted);
  EXPECT_NE(merged[2].text.find("deleted=1\n"), std::string::npos);
  EXPECT_EQ(merged[3].name, "gamma");
}

}  // namespace
}  // namespace zarno::library
