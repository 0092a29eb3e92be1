#include "library/library_merge.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "library/record_text.h"

namespace zarno::library {

std::vector<MergedRecord> mergeUserLibrary(BeneLibrary& library, const std::vector<std::unique_ptr<BeneRecord>>& disk) {
  const UserFileState& state = library.userFile();
  std::set<std::string> names;
  std::unordered_map<std::string, BeneRecord*> ours;
  for (size_t i = 0; i < library.count(); ++i) {
    BeneRecord* record = library.record(i);
    ours.try_emplace(std::string(record->nameText()), record);
    if (!record->builtIn()) names.emplace(record->nameText());
  }
  std::unordered_map<std::string, const BeneRecord*> theirs;
  for (const auto& record : disk) {
    if (theirs.try_emplace(std::string(record->nameText()), record.get()).second) names.emplace(record->nameText());
  }
  for (const auto& [name, entry] : state.records()) names.insert(name);

  std::vector<MergedRecord> merged;
  merged.reserve(names.size());
  for (const std::string& name : names) {
    const auto own = ours.find(name);
    BeneRecord* mine = own == ours.end() ? nullptr : own->second;
    const auto found = theirs.find(name);
    const BeneRecord* other = found == theirs.end() ? nullptr : found->second;
    const UserFileState::Entry* base = state.find(name);

    std::optional<std::string> baseText;
    if (base != nullptr) baseText = base->text;
    std::optional<std::string> mineText;
    if (mine != nullptr && !mine->builtIn()) {
      mineText = recordText(*mine);
    } else if (mine == nullptr && base != nullptr && !state.wasRemoved(name)) {
      mineText = baseText;  // a record another process saved, which this one carries unread
    }
    std::optional<std::string> otherText;
    if (other != nullptr) otherText = recordText(*other);

    bool takeOther = false;
    if (otherText == baseText || !otherText) {
      takeOther = false;  // the file's record is as it was, or gone: a save never drops a record
    } else if (mineText == baseText || !mineText) {
      takeOther = true;
    } else {
      takeOther = other->created() > mine->created();
    }

    if (takeOther) {
      if (mine != nullptr) {
        try {
          *mine = *other;
          mine->setBuiltIn(false);
        } catch (const std::bad_alloc&) {
          // The library keeps its record; the file gets the other one all the same.
        }
      }
      merged.push_back({name, std::move(*otherText), other->deleted() != 0});
    } else if (mineText) {
      const bool deleted = mine != nullptr ? mine->deleted() != 0 : base->deleted;
      merged.push_back({name, std::move(*mineText), deleted});
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const MergedRecord& a, const MergedRecord& b) { return compareFolded(a.name, b.name) < 0; });
  return merged;
}

}  // namespace zarno::library
