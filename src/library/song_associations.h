#pragma once
// The songs a bene is associated with: file names, no two naming the same file, in the order they
// were added. Records carry one list, and so does the live bene. A song is named by its
// canonical path (canonicalSongPath), so that the same file given as "songs/a.wav", as
// "./songs/a.wav", by its absolute path or as a player's file:// URL is one song; entries
// written before that, as the path was typed, still match the file they name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarno::library {

// The absolute path of `file` with ".", ".." and symbolic links resolved (as far as the path
// exists); a "file://" URL becomes its decoded path first. Other URLs (streams) and an empty
// name stay as they are. Case-sensitive, as the file system is.
std::string canonicalSongPath(std::string_view file);

// "Delete association with file: <entry>?", the question before an association goes.
std::string deleteAssociationQuestion(std::string_view entry);

class SongAssociations {
 public:
  // True when the file is in the list afterwards: an entry naming the same file already there
  // counts, a copy that cannot be allocated does not. The name is kept as given: callers that
  // take it from a player store canonicalSongPath of it.
  bool add(std::string_view fileName);
  // The position of the entry naming the same file as `fileName` (equal, or equal once both
  // are canonical), or -1.
  int32_t find(std::string_view fileName) const;
  bool contains(std::string_view fileName) const { return find(fileName) >= 0; }
  // Asks deleteAssociationQuestion of the entry (caption "Zarno") and removes the entry on
  // Yes. False on No, or when there is no such position.
  bool deleteWithConfirmation(size_t position);
  // Removes the entry naming the same file as `fileName`; false when there is none.
  bool remove(std::string_view fileName);
  // Adds each entry of `other` in turn; entries already present are skipped.
  void copyFrom(const SongAssociations& other);
  void clear() { entries_.clear(); }

  size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::string& at(size_t position) const { return entries_[position]; }
  std::vector<std::string>::const_iterator begin() const { return entries_.begin(); }
  std::vector<std::string>::const_iterator end() const { return entries_.end(); }

  bool operator==(const SongAssociations&) const = default;

 private:
  std::vector<std::string> entries_;
};

}  // namespace zarno::library
