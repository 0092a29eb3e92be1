/*
 * The newest record sits at the deque's front and the oldest at its back; push and pop hand over
 * ownership of a record.
 */
#include "visual/undo_history.h"

namespace zarno::visual {

bool UndoHistory::push(std::unique_ptr<library::BeneRecord> record) {
  if (record == nullptr) return false;
  // Only the front entry is compared, so A, B, A keeps three entries.
  if (!entries_.empty() && entries_.front()->beneTextOrEmpty() == record->beneTextOrEmpty()) return false;
  if (entries_.size() == kCapacity) entries_.pop_back();
  entries_.push_front(std::move(record));
  return true;
}

std::unique_ptr<library::BeneRecord> UndoHistory::pop() {
  if (entries_.empty()) return nullptr;
  std::unique_ptr<library::BeneRecord> record = std::move(entries_.front());
  entries_.pop_front();
  return record;
}

}  // namespace zarno::visual
