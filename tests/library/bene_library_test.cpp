/*
 * Exercises the bene library, the sorted and shuffled views over it, and the choice of a bene for
 * a song. The library owns its records and keeps them in name order without regard to case; a view
 * holds positions that lead to library indexes and leaves out tombstones. A view does not follow
 * changes in the library until it is rebuilt, either directly or by a changed sort, and several
 * tests rely on that gap. Tests that draw random numbers seed the generator first, so that a
 * failure can be repeated.
 */
#include "library/bene_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "language/random_generator.h"
#include "library/library_files.h"
#include "support/temporary_directory.h"

namespace zarno::library {
namespace {

// An absent creator differs from an empty one in the record, so the default is nullopt and not an
// empty string.
std::unique_ptr<BeneRecord> makeRecord(std::string_view name, std::string_view bene = "x", double created = 1000,
                                       std::optional<std::string_view> creator = std::nullopt) {
  auto record = std::make_unique<BeneRecord>();
  record->setName(name);
  record->setBene(bene);
  record->setCreator(creator);
  record->setCreated(created);
  return record;
}

// addRecord takes the pointer by reference and empties it only on success. Here the pointer is a
// parameter, so a refused record is freed when add returns; tests that inspect a refusal call
// addRecord themselves.
bool add(BeneLibrary& library, std::unique_ptr<BeneRecord> record, bool replace = false) {
  return library.addRecord(record, replace);
}

std::vector<std::string> names(const BeneLibrary& library) {
  std::vector<std::string> out;
  for (size_t i = 0; i < library.count(); ++i) out.emplace_back(library.record(i)->nameText());
  return out;
}

// Reads each position without a null check, so the view must not be stale: a position whose record
// was removed gives nullptr.
std::vector<std::string> names(const BeneView& view) {
  std::vector<std::string> out;
  for (size_t i = 0; i < view.count(); ++i) out.emplace_back(view.record(i)->nameText());
  return out;
}

TEST(CompareFoldedTest, FoldsOnlyAsciiLettersAndComparesUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"alpha", "ALPHA", 0}, {"a", "B", -1}, {"B", "a", 1},  {"ab", "a", 1},    {"", "", 0},
      {"[", "a", -1},        // '[' lies between 'Z' and 'a': it sorts before every folded letter
      {"Z", "[", 1},         {"z", "\xe9", -1}, {"\xc9", "\xe9", -1},  // bytes above 127 are not folded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int result = compareFolded(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since the size of a nonzero result is not part of what is
    // tested.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST(BeneLibraryTest, RecordsKeepNameOrderWhateverTheOrderOfAdding) {
  std::array<std::string, 3> order = {"beta", "Alpha", "gamma"};
  // next_permutation visits all 6 orders only when it starts from the sorted one.
  std::sort(order.begin(), order.end());
  do {
    BeneLibrary library;
    for (const std::string& name : order) ASSERT_TRUE(add(library, makeRecord(name)));
    EXPECT_EQ(names(library), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  } while (std::next_permutation(order.begin(), order.end()));
}

// Many names from a small alphabet: case variants, repeats, prefixes.
TEST(BeneLibraryTest, RandomInsertionsStaySortedAndRefuseOnlyExactDuplicates) {
  std::mt19937 random(5);
  BeneLibrary library;
  std::set<std::string> present;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    const int length = std::uniform_int_distribution<int>(0, 4)(random);
    // Five letters and lengths 0 to 4 allow 1+5+25+125+625 = 781 names, so 3000 draws are bound to
    // repeat some. The empty name is among them.
    for (int k = 0; k < length; ++k) name += "aAbB["[std::uniform_int_distribution<int>(0, 4)(random)];
    // The set compares bytes exactly, so aB and Ab both count as fresh, just as the library must
    // accept both.
    const bool fresh = present.insert(name).second;
    EXPECT_EQ(add(library, makeRecord(name)), fresh) << name;
  }
  ASSERT_EQ(library.count(), present.size());
  for (size_t i = 1; i < library.count(); ++i) {
    // Equality is allowed because names that differ only in case compare equal and may stand in
    // either order.
    ASSERT_LE(compareFolded(library.record(i - 1)->nameText(), library.record(i)->nameText()), 0) << i;
  }
  for (const std::string& name : present) {
    const int32_t index = library.findRecord(name, std::nullopt);
    ASSERT_GE(index, 0);
    // The name found must match in case too, although its neighbours may fold to the same letters.
    EXPECT_EQ(library.record(index)->nameText(), name);
  }
}

TEST(BeneLibraryTest, ReplacingFreesTheOldRecordAndARefusalLeavesTheRecordWithTheCaller) {
  BeneLibrary library;
  ASSERT_TRUE(add(library, makeRecord("A", "old")));
  // The lower-case name is a second record, and the replacement of A below must leave it alone.
  ASSERT_TRUE(add(library, makeRecord("a", "lower")));
  std::unique_ptr<BeneRecord> refused = makeRecord("A", "new");
  EXPECT_FALSE(library.addRecord(refused, false));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(*refused->bene(), "new");
  EXPECT_TRUE(library.addRecord(refused, true));
  // On success the library has taken ownership, which leaves the caller's pointer empty.
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(library.count(), 2u);
  EXPECT_EQ(*library.record(library.findRecord("A", std::nullopt))->bene(), "new");
  EXPECT_EQ(*library.record(library.findRecord("a", std::nullopt))->bene(), "lower");
  std::unique_ptr<BeneRecord> none;
  EXPECT_FALSE(library.addRecord(none, false));
}

TEST(BeneLibraryTest, FindRecordMatchesNameTextOrBothAndGivesTheFirstInLibraryOrder) {
  BeneLibrary library;
  add(library, makeRecord("b", "same"));
  add(library, makeRecord("A", "same"));
  add(library, makeRecord("C", "other"));
  // Library order is A, b, C whatever the order of adding, so C is at 2.
  EXPECT_EQ(library.findRecord("C", std::nullopt), 2);
  EXPECT_EQ(library.findRecord("c", std::nullopt), -1);  // names match exactly
  EXPECT_EQ(library.findRecord("C", "other"), 2);
  // With both arguments given, one record must match both: C exists and so does the text, but not
  // together.
  EXPECT_EQ(library.findRecord("C", "same"), -1);
  EXPECT_EQ(library.findRecord(std::nullopt, "same"), 0);  // "A" comes first
  EXPECT_EQ(library.findRecord(std::nullopt, "none"), -1);
  EXPECT_EQ(library.findRecord(std::nullopt, std::nullopt), -1);
}

TEST(BeneLibraryTest, DeletingMakesATombstoneOrRemoves) {
  BeneLibrary library;
  auto builtin = makeRecord("A");
  builtin->setBuiltIn(true);
  library.addRecord(builtin, false);
  add(library, makeRecord("B"));
  // With true the record stays at its index, marked deleted and no longer built in; with false, as
  // below, it is taken out and the count drops.
  library.deleteRecord(0, true);
  ASSERT_EQ(library.count(), 2u);
  EXPECT_EQ(library.record(0)->deleted(), 1);
  EXPECT_FALSE(library.record(0)->builtIn());
  library.deleteRecord(1, false);
  EXPECT_EQ(names(library), std::vector<std::string>{"A"});
  library.deleteRecord(7, false);  // no such record: nothing happens
  EXPECT_EQ(library.count(), 1u);
}

class BeneViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // name, text, created, creator
    add(library_, makeRecord("delta", "x*y", 300, "bob"));
    add(library_, makeRecord("Alpha", "[x,y]", 100, "Carol"));
    add(library_, makeRecord("charlie", "y", 400));
    add(library_, makeRecord("Bravo", "{x,y}+[y,x]", 200, "alice"));
    add(library_, makeRecord("gone", "x", 500, "zed"));
    // Leaves a tombstone before the view is attached, so the library holds five records and the
    // view shows four.
    library_.deleteRecord(static_cast<size_t>(library_.findRecord("gone", std::nullopt)), true);
    view_.attach(&library_);
  }

  // Declared before the view, so it is destroyed after the view that was given its address.
  BeneLibrary library_;
  BeneView view_;
};

TEST_F(BeneViewTest, SortsByEachKeyInBothDirections) {
  using Names = std::vector<std::string>;
  // Creators are compared without regard to case: charlie has none and leads, then alice (Bravo),
  // bob (delta) and Carol (Alpha). Compared by bytes, Carol would come before alice.
  struct Case {
    SortKey key;
    bool ascending;
    Names expected;  // empty: only the two sampling benes are checked to lead
  } cases[] = {
      {SortKey::Name, true, {"Alpha", "Bravo", "charlie", "delta"}},
      {SortKey::Name, false, {"delta", "charlie", "Bravo", "Alpha"}},
      {SortKey::Date, true, {"Alpha", "Bravo", "delta", "charlie"}},
      {SortKey::Date, false, {"charlie", "delta", "Bravo", "Alpha"}},
      // An absent creator sorts as the empty string.
      {SortKey::Author, true, {"charlie", "Bravo", "delta", "Alpha"}},
      {SortKey::Author, false, {"Alpha", "delta", "Bravo", "charlie"}},
      {SortKey::Type, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(view_.sortLabel());
    view_.setSort(c.key, c.ascending);
    if (!c.expected.empty()) {
      EXPECT_EQ(names(view_), c.expected);
      continue;
    }
    const Names got = names(view_);
    ASSERT_EQ(got.size(), 4u);
    // Compared as a set, because the order of the two within the type is left open.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), (std::set<std::string>{"Alpha", "Bravo"}));
  }
  view_.setSort(SortKey::Type, false);
  const Names got = names(view_);
  EXPECT_EQ(std::set<std::string>(got.begin() + 2, got.end()), (std::set<std::string>{"Alpha", "Bravo"}));
}

TEST_F(BeneViewTest, KeysAreClampedAndLabelledAndAnUnchangedSortDoesNothing) {
  // Integer keys outside 0 to 4 go to the nearest end: 9 becomes Type and -3 becomes Name. Shuffle
  // has no direction in its label, yet ascending() still reports the value that was set.
  struct Case {
    int32_t key;
    bool ascending;
    SortKey expected;
    const char* label;
  } cases[] = {
      {0, true, SortKey::Name, "Name (Ascending)"},     {1, false, SortKey::Date, "Date (Descending)"},
      {2, true, SortKey::Author, "Author (Ascending)"}, {3, false, SortKey::Shuffle, "Shuffle"},
      {4, false, SortKey::Type, "Type (Descending)"},   {9, true, SortKey::Type, "Type (Ascending)"},
      {-3, true, SortKey::Name, "Name (Ascending)"},
  };
  for (const Case& c : cases) {
    view_.setSort(c.key, c.ascending);
    EXPECT_EQ(view_.sortKey(), c.expected);
    EXPECT_EQ(view_.ascending(), c.ascending);
    EXPECT_EQ(view_.sortLabel(), c.label);
  }
  // The same key and direction do not rebuild: a change the view has not seen stays unseen.
  view_.setSort(SortKey::Name, true);
  // Marks Alpha as deleted behind the view's back. Setting the same sort keeps the count at 4;
  // changing the direction rebuilds, and the count falls to 3.
  library_.deleteRecord(0, true);
  view_.setSort(SortKey::Name, true);
  EXPECT_EQ(view_.count(), 4u);
  view_.setSort(SortKey::Name, false);
  EXPECT_EQ(view_.count(), 3u);
}

TEST_F(BeneViewTest, StalePositionsGiveNothingInsteadOfAnotherLibrarysRecords) {
  ASSERT_EQ(view_.count(), 4u);
  // Index 4 is the tombstone and 3 is delta. Going from the higher index down keeps the first
  // removal from shifting the second record.
  library_.deleteRecord(4, false);
  library_.deleteRecord(3, false);
  size_t valid = 0;
  for (size_t i = 0; i < view_.count(); ++i) valid += view_.record(i) != nullptr;
  // Three records remain for four positions, so the position that led to index 3 must give
  // nullptr.
  EXPECT_LT(valid, 4u);
  EXPECT_EQ(view_.record(99), nullptr);
  EXPECT_EQ(view_.libraryIndex(99), -1);
  // A view that was never attached behaves as an empty one.
  BeneView empty;
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.record(0), nullptr);
  EXPECT_FALSE(empty.deleteAt(0));
}

TEST(BeneViewShuffleTest, ShuffleIsAPermutationThatChangesAtEveryRebuild) {
  language::seedAllThreads(1234);
  BeneLibrary library;
  for (int i = 0; i < 60; ++i) add(library, makeRecord("bene " + std::to_string(i)));
  BeneView view;
  view.attach(&library);
  view.setSort(SortKey::Shuffle, false);  // the direction does not matter to a shuffle
  std::vector<std::string> previous = names(view);
  std::vector<std::string> sorted = previous;
  std::sort(sorted.begin(), sorted.end());
  // Sorting the shuffled names must give back the library's order, which proves that none was lost
  // or repeated.
  EXPECT_EQ(sorted, names(library));
  for (int round = 0; round < 5; ++round) {
    view.rebuild();
    std::vector<std::string> now = names(view);
    // With 60 records an accidental repeat of the whole order is practically impossible, so
    // equality would mean that the rebuild did not shuffle.
    EXPECT_NE(now, previous);
    EXPECT_TRUE(std::is_permutation(now.begin(), now.end(), previous.begin()));
    previous = now;
  }
}

TEST(BeneLibraryScaleTest, MoreThan32767RecordsAreHeldCountedAndReached) {
  language::seedAllThreads(99);
  constexpr size_t kCount = 40000;
  BeneLibrary library;
  // Names so that insertion is mostly in order, as from a file, with a few out of order.
  for (size_t i = 0; i < kCount; ++i) {
    char name[16];
    // Each hundredth name is taken from the upper end: i = 99 gives b079901 and i = 199 gives
    // b079801. These 400 names lie above b039998, the largest of the others, so no two names
    // collide.
    std::snprintf(name, sizeof name, "b%06zu", i % 100 == 99 ? kCount * 2 - i : i);
    ASSERT_TRUE(add(library, makeRecord(name, "x+" + std::to_string(i))));
  }
  ASSERT_EQ(library.count(), kCount);
  // The out-of-order names are the largest: the last of them added first goes last.
  EXPECT_EQ(library.findRecord(std::nullopt, "x+99"), static_cast<int32_t>(kCount - 1));
  EXPECT_EQ(library.findRecord("b079901", std::nullopt), static_cast<int32_t>(kCount - 1));
  // The 39600 names in regular order come first, which puts this one at index 39599, beyond what
  // 16 signed bits can hold.
  EXPECT_EQ(library.record(library.findRecord("b039998", std::nullopt))->nameText(), "b039998");

  BeneView view;
  view.attach(&library);
  EXPECT_EQ(view.count(), kCount);
  EXPECT_EQ(view.record(kCount - 1)->nameText(), library.record(kCount - 1)->nameText());
  view.setSort(SortKey::Shuffle, true);
  ASSERT_EQ(view.count(), kCount);
  std::vector<bool> seen(kCount);
  for (size_t position = 0; position < kCount; ++position) seen[static_cast<size_t>(view.libraryIndex(position))] = true;
  // There are as many positions as records, so if every index was seen, none was seen twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(kCount));
  // Draws for so many records reach beyond 32767.
  size_t highDraws = 0;
  for (int i = 0; i < 1000; ++i) {
    const size_t r = randomIndex(kCount);
    ASSERT_LT(r, kCount);
    highDraws += r >= 32768;
  }
  // Indexes from 32768 to 39999 are 7232 of 40000, so about 180 of 1000 even draws land there. The
  // bound of 50 is loose on purpose.
  EXPECT_GT(highDraws, 50u);
}

TEST(SongBeneTest, OnlyTheFirst256AssociatedBenesOfTheShuffledViewAreCandidates) {
  language::seedAllThreads(7);
  const std::string song = "/music/song.mp3";
  BeneLibrary library;
  for (int i = 0; i < 400; ++i) {
    auto record = makeRecord("bene " + std::to_string(i), "x+" + std::to_string(i));
    // 300 records are associated with the song, 44 more than may be candidates, so the limit has
    // an effect.
    if (i < 300) record->songAssociations().add(song);
    library.addRecord(record, false);
  }
  BeneView view;
  view.attach(&library);
  view.setSort(SortKey::Shuffle, true);
  std::set<const BeneRecord*> candidates;
  // Rebuilds the expected candidates in view order, stopping at the limit. The view is not rebuilt
  // afterwards, since a new shuffle would change which records come first.
  for (size_t position = 0; position < view.count() && candidates.size() < kMaxSongCandidates; ++position) {
    if (view.record(position)->songAssociations().contains(song)) candidates.insert(view.record(position));
  }
  ASSERT_EQ(candidates.size(), 256u);
  std::set<const BeneRecord*> chosen;
  for (int i = 0; i < 3000; ++i) {
    const BeneRecord* record = chooseSongBene(view, &song);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(candidates.count(record), 1u) << record->nameText();
    chosen.insert(record);
  }
  // 3000 even draws from 256 would reach nearly all of them; 200 leaves room for chance but fails
  // if the choice favours a few.
  EXPECT_GT(chosen.size(), 200u);
  const std::string other = "/music/other.mp3";
  EXPECT_EQ(chooseSongBene(view, &other), nullptr);
  EXPECT_EQ(chooseSongBene(view, nullptr), nullptr);
}

TEST(SongBeneTest, AnEditedBeneTakesTheAssociationsOfTheRecordWithItsNameAndText) {
  BeneLibrary library;
  auto record = makeRecord("Swirl", "x*y");
  record->songAssociations().add("/m/a.mp3");
  record->songAssociations().add("/m/b.mp3");
  library.addRecord(record, false);
  SongAssociations live;
  live.add("/m/old.mp3");
  // A different text, or a name that differs only in case, finds no record and must leave the live
  // associations as they were.
  EXPECT_FALSE(carryAssociations(library, "Swirl", "x*y+1", live));
  EXPECT_FALSE(carryAssociations(library, "swirl", "x*y", live));
  EXPECT_EQ(live.count(), 1u);
  EXPECT_TRUE(carryAssociations(library, "Swirl", "x*y", live));
  // The associations are replaced, not merged: the old song is gone.
  EXPECT_EQ(std::vector<std::string>(live.begin(), live.end()), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
}

using BeneViewFilesTest = testing::DataDirectoryTest;

TEST_F(BeneViewFilesTest, DeletingThroughAViewAlwaysMakesATombstoneAndSaves) {
  BeneLibrary library;
  loadBeneLibrary(library, path("zarno.zar"));
  add(library, makeRecord("Mine", "x^y"));
  BeneView view;
  view.attach(&library);
  // Counts whatever loading brought in along with Mine, so the check after deletion does not
  // depend on a fixed number.
  const size_t visible = view.count();
  // The search below has no end check and relies on Mine being visible in the view.
  size_t position = 0;
  while (view.record(position)->nameText() != "Mine") ++position;
  ASSERT_TRUE(view.deleteAt(position));
  const int32_t index = library.findRecord("Mine", std::nullopt);
  ASSERT_GE(index, 0);
  EXPECT_EQ(library.record(index)->deleted(), 1);
  view.rebuild();
  EXPECT_EQ(view.count(), visible - 1);
  const std::string user = *readFile(path("zarno.zar"));
  // The file must already hold the tombstone, as deleteAt is the only call here that could have
  // saved it. An absent creator is written as an empty field.
  EXPECT_NE(user.find("name=Mine\r\nbene=x^y\r\ncreator=\r\nfileversion=34\r\ndeleted=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zarno::library
