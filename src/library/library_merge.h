#pragma once
// A save of the user library merges with the file on disk: another Zarno on the same data
// directory may have saved since this process last read or wrote it, and its benes must survive.

#include <memory>
#include <string>
#include <vector>

#include "library/bene_library.h"
#include "library/bene_record.h"

namespace zarno::library {

// One record of the user library as a save writes it.
struct MergedRecord {
  std::string name;
  std::string text;  // recordText
  bool deleted = false;
};

// The records a save of the user library writes, in library order. Per name it weighs the
// library's own user record, the file's record now (`disk`: the first record of each name) and
// the file's record when this process last read or wrote it (library.userFile()):
// - a side that left the record as it was yields to one that changed it;
// - when both changed it, the record created later wins, the library's on a tie;
// - a record one side lacks is kept from the other, unless the library removed it outright.
// Where the file's record wins and the library holds that name, the library's record takes its
// contents in place (no record moves, so views and pointers stay valid); a name the library lacks
// lives on in the result, and in library.userFile() once the save wrote it.
std::vector<MergedRecord> mergeUserLibrary(BeneLibrary& library, const std::vector<std::unique_ptr<BeneRecord>>& disk);

}  // namespace zarno::library
