#include "library/song_associations.h"

#include <new>
#include <string>

#include "platform/confirmation.h"

namespace zarno::library {

bool SongAssociations::add(std::string_view fileName) {
  if (contains(fileName)) return true;
  try {
    entries_.emplace_back(fileName);
  } catch (const std::bad_alloc&) {
    // emplace_back leaves the list as it was when it throws.
    return false;
  }
  return true;
}

int32_t SongAssociations::find(std::string_view fileName) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i] == fileName) return static_cast<int32_t>(i);
  }
  return -1;
}

bool SongAssociations::deleteWithConfirmation(size_t position) {
  if (position >= entries_.size()) return false;
  std::string entry;
  std::string question;
  try {
    entry = entries_[position];
    question = "Delete association with file: " + entry + "?";
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!platform::askYesNo(question, "Zarno")) return false;
  // The question may run an event loop; remove the entry that was asked about, wherever it is now.
  const int32_t now = find(entry);
  if (now < 0) return false;
  entries_.erase(entries_.begin() + now);
  return true;
}

void SongAssociations::copyFrom(const SongAssociations& other) {
  if (&other == this) return;
  for (const std::string& entry : other.entries_) add(entry);
}

}  // namespace zarno::library
