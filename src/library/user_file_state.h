#pragma once
// The user library "zarno.zar" as this process last read or wrote it. Another Zarno on the same
// data directory may save in between; a save merges with what it finds on disk (library_merge.h)
// and needs to know which side changed a record since.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zarno::library {

// Which file a path named at some moment, and its size and modification time then.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

class UserFileState {
 public:
  // One record of the file: its text as written (recordText) and whether it is a tombstone.
  struct Entry {
    std::string text;
    bool deleted = false;
  };

  // Whether the file may be written: it was read whole or written by us, or it did not exist.
  // A file that was never read holds records nobody has seen, and is left alone.
  bool inSync() const { return inSync_; }
  void setInSync(bool inSync) { inSync_ = inSync; }
  // Whether the user was told at start why the file is left alone, so a save need not repeat it.
  bool refusalReported() const { return refusalReported_; }
  void setRefusalReported(bool reported) { refusalReported_ = reported; }

  // The records by exact name, as last read or written.
  const std::map<std::string, Entry, std::less<>>& records() const { return records_; }
  const Entry* find(std::string_view name) const {
    const auto it = records_.find(name);
    return it == records_.end() ? nullptr : &it->second;
  }
  void clearRecords() { records_.clear(); }
  void remember(std::string name, Entry entry) { records_.insert_or_assign(std::move(name), std::move(entry)); }

  // Names of records the library removed outright (not as tombstones) since the last save: the
  // one way a name leaves the file on purpose.
  void noteRemoved(std::string_view name) { removed_.emplace(name); }
  bool wasRemoved(std::string_view name) const { return removed_.find(name) != removed_.end(); }
  void clearRemoved() { removed_.clear(); }

  // The damaged file last copied aside, so that the same file is not copied again.
  const FileIdentity& keptAside() const { return keptAside_; }
  void setKeptAside(const FileIdentity& identity) { keptAside_ = identity; }

 private:
  bool inSync_ = false;
  bool refusalReported_ = false;
  std::map<std::string, Entry, std::less<>> records_;
  std::set<std::string, std::less<>> removed_;
  FileIdentity keptAside_;
};

}  // namespace zarno::library
