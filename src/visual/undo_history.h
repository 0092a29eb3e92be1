#pragma once
// The undo history: copies of the benes shown before, most recent first, at most 32.

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

#include "library/bene_record.h"

namespace zarno::visual {

class UndoHistory {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Takes `record` unless the most recent entry has exactly its text; a full history first
  // drops its oldest entry. True when the record was pushed.
  bool push(std::unique_ptr<library::BeneRecord> record);
  // Removes and returns the most recent entry; null when there is none.
  std::unique_ptr<library::BeneRecord> pop();
  const library::BeneRecord* top() const { return entries_.empty() ? nullptr : entries_.front().get(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  std::deque<std::unique_ptr<library::BeneRecord>> entries_;
};

}  // namespace zarno::visual
