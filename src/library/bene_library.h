#pragma once
// Every saved bene, built-in and the user's own, in name order; views that list the visible
// ones in the order a window wants; choosing a bene for a song.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/bene_record.h"
#include "library/user_file_state.h"

namespace zarno::library {

// Compares the bytes as unsigned values with A-Z folded to a-z: the library's order.
int compareFolded(std::string_view a, std::string_view b);

class BeneLibrary {
 public:
  BeneLibrary() = default;
  BeneLibrary(const BeneLibrary&) = delete;
  BeneLibrary& operator=(const BeneLibrary&) = delete;

  // Inserts `record` at its place in name order and takes it (`record` is null afterwards).
  // When a record of exactly that name is there, `replace` frees it instead of refusing; on a
  // refusal (false) `record` is left with the caller.
  bool addRecord(std::unique_ptr<BeneRecord>& record, bool replace);
  // The first record in library order with that exact name (when given) and that exact text
  // (when given), or -1; with neither given, -1.
  int32_t findRecord(std::optional<std::string_view> name, std::optional<std::string_view> text) const;
  // With `tombstone` the record stays, deleted and no longer built-in, so that it is saved and
  // keeps a built-in bene of its name out at the next start; otherwise it is removed and freed.
  void deleteRecord(size_t index, bool tombstone);

  size_t count() const { return records_.size(); }
  // Null when `index` is not below count().
  BeneRecord* record(size_t index) { return index < records_.size() ? records_[index].get() : nullptr; }
  const BeneRecord* record(size_t index) const { return index < records_.size() ? records_[index].get() : nullptr; }

  // The path of the user library; none until the library was loaded.
  const std::optional<std::string>& userPath() const { return userPath_; }
  void setUserPath(std::string path) { userPath_ = std::move(path); }
  // The user library on disk as this process last read or wrote it.
  UserFileState& userFile() { return userFile_; }
  const UserFileState& userFile() const { return userFile_; }
  // Whether the user library on disk may be written (UserFileState::inSync).
  bool userFileInSync() const { return userFile_.inSync(); }
  void setUserFileInSync(bool inSync) { userFile_.setInSync(inSync); }

 private:
  // Where a record of this name goes: by bisection, in front of the first record met that
  // compares equal, else at the end of the search.
  size_t insertPosition(std::string_view name) const;
  // The first and one past the last index whose name compares equal under compareFolded.
  std::pair<size_t, size_t> foldedRange(std::string_view name) const;

  std::vector<std::unique_ptr<BeneRecord>> records_;
  std::optional<std::string> userPath_;
  UserFileState userFile_;
};

enum class SortKey : int32_t { Name = 0, Date = 1, Author = 2, Shuffle = 3, Type = 4 };

// The visible (not deleted) records of a library, by library index, in one of five orders. It
// must be rebuilt after every change to the library; until then positions may point at the
// wrong record, and those past the end of the library give null.
class BeneView {
 public:
  // Shows `library` (not owned) and rebuilds.
  bool attach(BeneLibrary* library);
  // False when the list could not grow; it then holds the records found so far.
  bool rebuild();
  // Keys outside Name..Type are taken as the nearest one; nothing happens when key and
  // direction are those in force.
  void setSort(int32_t key, bool ascending);
  void setSort(SortKey key, bool ascending) { setSort(static_cast<int32_t>(key), ascending); }
  SortKey sortKey() const { return sortKey_; }
  bool ascending() const { return ascending_; }
  // "Name (Ascending)", "Date (Descending)", ..., or "Shuffle".
  std::string sortLabel() const;

  BeneLibrary* library() const { return library_; }
  size_t count() const { return indices_.size(); }
  // The library index at `position`, or -1 when there is no such position.
  int32_t libraryIndex(size_t position) const;
  BeneRecord* record(size_t position) const;
  // Makes a tombstone of the record at `position` and saves the library; the caller rebuilds.
  bool deleteAt(size_t position);

 private:
  void shuffle();
  void sort();

  BeneLibrary* library_ = nullptr;
  std::vector<size_t> indices_;
  SortKey sortKey_ = SortKey::Name;
  bool ascending_ = true;
};

// A pseudo-random index below `count` from the thread's generator. One draw (0..32767) mod
// `count` while that reaches every index; for larger counts two draws are joined into a 30-bit
// number, so records past 32767 can be chosen too.
size_t randomIndex(size_t count);

// At most this many records associated with a song take part in choosing one for it.
inline constexpr size_t kMaxSongCandidates = 256;

// The record to load when the song `fileName` starts: one at random of the first 256 records in
// the (shuffled) view that are associated with it. Null when there is no file name or no record.
const BeneRecord* chooseSongBene(const BeneView& view, const std::string* fileName);

// When the library holds a record of exactly this name and this text, `live` becomes a copy of
// its associations (and true is returned); otherwise `live` is left alone.
bool carryAssociations(const BeneLibrary& library, std::string_view name, std::string_view text,
                       SongAssociations& live);

}  // namespace zarno::library
