#include "library/library_merge.h"

#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "library/record_text.h"

namespace zarno::library {
namespace {

// One name as the three sides of a save see it.
struct Sides {
  BeneRecord* mine = nullptr;                  // the library's record of the name, built-in or not
  const BeneRecord* other = nullptr;           // the file's record now
  const UserFileState::Entry* base = nullptr;  // the file's record when last read or written
  std::optional<std::string> mineText;         // the library's side: none when it has no record
  std::optional<std::string> otherText;
  std::optional<std::string> baseText;
};

Sides sidesOf(const std::string& name, const UserFileState& state, BeneRecord* mine, const BeneRecord* other) {
  Sides sides{mine, other, state.find(name), {}, {}, {}};
  if (sides.base != nullptr) sides.baseText = sides.base->text;
  if (mine != nullptr && !mine->builtIn()) {
    sides.mineText = recordText(*mine);
  } else if (mine == nullptr && sides.base != nullptr && !state.wasRemoved(name)) {
    sides.mineText = sides.baseText;  // a record another process saved, which this one carries unread
  }
  if (other != nullptr) sides.otherText = recordText(*other);
  return sides;
}

// Whether the file's record wins over the library's.
bool otherWins(const Sides& sides) {
  // The file's record as it was, or gone: a save never drops a record.
  if (sides.otherText == sides.baseText || !sides.otherText) return false;
  if (sides.mineText == sides.baseText || !sides.mineText) return true;
  return sides.other->created() > sides.mine->created();
}

// Every name a save weighs: the library's user records, the file's records now and then.
std::set<std::string> namesToWeigh(const BeneLibrary& library, const std::vector<std::unique_ptr<BeneRecord>>& disk) {
  std::set<std::string> names;
  for (size_t i = 0; i < library.count(); ++i) {
    if (!library.record(i)->builtIn()) names.emplace(library.record(i)->nameText());
  }
  for (const auto& record : disk) names.emplace(record->nameText());
  for (const auto& [name, entry] : library.userFile().records()) names.insert(name);
  return names;
}

}  // namespace

std::vector<MergedRecord> mergeUserLibrary(BeneLibrary& library, const std::vector<std::unique_ptr<BeneRecord>>& disk) {
  std::unordered_map<std::string, BeneRecord*> ours;
  for (size_t i = 0; i < library.count(); ++i) ours.try_emplace(std::string(library.record(i)->nameText()), library.record(i));
  std::unordered_map<std::string, const BeneRecord*> theirs;
  for (const auto& record : disk) theirs.try_emplace(std::string(record->nameText()), record.get());

  std::vector<MergedRecord> merged;
  for (const std::string& name : namesToWeigh(library, disk)) {
    const auto own = ours.find(name);
    const auto found = theirs.find(name);
    Sides sides = sidesOf(name, library.userFile(), own == ours.end() ? nullptr : own->second,
                          found == theirs.end() ? nullptr : found->second);
    if (otherWins(sides)) {
      if (sides.mine != nullptr) {
        try {
          *sides.mine = *sides.other;
          sides.mine->setBuiltIn(false);
        } catch (const std::bad_alloc&) {
          // The library keeps its record; the file gets the other one all the same.
        }
      }
      merged.push_back({name, std::move(*sides.otherText), sides.other->deleted() != 0});
    } else if (sides.mineText) {
      const bool deleted = sides.mine != nullptr ? sides.mine->deleted() != 0 : sides.base->deleted;
      merged.push_back({name, std::move(*sides.mineText), deleted});
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const MergedRecord& a, const MergedRecord& b) { return compareFolded(a.name, b.name) < 0; });
  return merged;
}

}  // namespace zarno::library
