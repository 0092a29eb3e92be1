#pragma once
// The songs a bene is associated with: full file names, no two equal (exact, case-sensitive),
// in the order they were added. Records carry one list, and so does the live bene.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarno::library {

class SongAssociations {
 public:
  // True when the file is in the list afterwards: an equal entry already there counts, a copy
  // that cannot be allocated does not.
  bool add(std::string_view fileName);
  // The position of the entry equal to `fileName`, or -1.
  int32_t find(std::string_view fileName) const;
  bool contains(std::string_view fileName) const { return find(fileName) >= 0; }
  // Asks "Delete association with file: <entry>?" (caption "Zarno") and removes the entry on
  // Yes. False on No, or when there is no such position.
  bool deleteWithConfirmation(size_t position);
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
