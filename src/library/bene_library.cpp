/*
 * Keeps bene records in a vector ordered by name with ASCII case ignored, and shows them through
 * views that hold only indices into it. Adding and name lookup rely on that order for binary
 * search, then compare bytes, since names differing only in case may coexist. A view filters out
 * deleted records, then sorts or shuffles its indices without touching the library. Adding or
 * erasing a record shifts later indices, so a view needs rebuild() afterwards; deletion through a
 * view only marks the record and saves.
 */
#include "library/bene_library.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "language/random_generator.h"
#include "library/library_files.h"

namespace zarno::library {
namespace {

// Only A to Z change, whatever the locale: 'Q' (81) becomes 'q' (113), while bytes above 127 pass
// through.
constexpr unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Negative when `a` goes before `b` under `key`.
using Comparison = int (*)(const BeneRecord& a, const BeneRecord& b);

int compareNames(const BeneRecord& a, const BeneRecord& b) { return compareFolded(a.nameText(), b.nameText()); }

int compareDates(const BeneRecord& a, const BeneRecord& b) {
  if (a.created() < b.created()) return -1;
  if (a.created() > b.created()) return 1;
  return 0;
}

int compareAuthors(const BeneRecord& a, const BeneRecord& b) {
  return compareFolded(a.creatorText(), b.creatorText());
}

// Benes that sample the source image come first.
int compareTypes(const BeneRecord& a, const BeneRecord& b) {
  const bool aSamples = a.beneTextOrEmpty().find('[') != std::string_view::npos;
  const bool bSamples = b.beneTextOrEmpty().find('[') != std::string_view::npos;
  // If only `a` samples, 0 - 1 gives -1 and `a` goes first. Equal types give 0, and std::sort then
  // leaves their relative order open.
  return static_cast<int>(bSamples) - static_cast<int>(aSamples);
}

// sort() calls `comparison` without a null check, so rebuild() must send a shuffled key to
// shuffle() instead.
struct SortKeyInfo {
  SortKey key;
  std::string_view label;
  Comparison comparison;  // null: shuffled
};

constexpr std::array<SortKeyInfo, 5> kSortKeys = {{
    {SortKey::Name, "Name", compareNames},
    {SortKey::Date, "Date", compareDates},
    {SortKey::Author, "Author", compareAuthors},
    {SortKey::Shuffle, "Shuffle", nullptr},
    {SortKey::Type, "Type", compareTypes},
}};

// sort() and sortLabel() use the key as a row number without searching, so a misplaced row would
// silently apply another key's order and label.
constexpr bool keysInOrder() {
  for (size_t i = 0; i < kSortKeys.size(); ++i) {
    if (static_cast<size_t>(kSortKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(keysInOrder(), "kSortKeys is indexed by SortKey");

constexpr int kShufflePasses = 5;

}  // namespace

// When one name is a prefix of the other, the shorter goes first: "Ab" against "abc" gives -1.
// Zero means equal apart from case, not identical.
int compareFolded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A name beyond the last one is appended after a single comparison, which makes adding in sorted
// order cheap. Otherwise the search halves the range: for "d" among a, c, e, c moves low to 2, e
// moves high to 2, and 2 is returned. Among folded equals it may return the position of any of
// them.
size_t BeneLibrary::insertPosition(std::string_view name) const {
  const size_t n = records_.size();
  if (n == 0 || compareFolded(records_[n - 1]->nameText(), name) < 0) return n;
  size_t low = 0;
  size_t high = n;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int c = compareFolded(records_[middle]->nameText(), name);
    if (c < 0) {
      low = middle + 1;
    } else if (c > 0) {
      high = middle;
    } else {
      return middle;
    }
  }
  return low;
}

// The range is half-open and empty when no name matches. Two lambdas are needed because
// lower_bound passes the element first and upper_bound passes the name first.
std::pair<size_t, size_t> BeneLibrary::foldedRange(std::string_view name) const {
  auto below = [](const std::unique_ptr<BeneRecord>& r, std::string_view n) { return compareFolded(r->nameText(), n) < 0; };
  auto above = [](std::string_view n, const std::unique_ptr<BeneRecord>& r) { return compareFolded(n, r->nameText()) < 0; };
  const auto first = std::lower_bound(records_.begin(), records_.end(), name, below);
  const auto last = std::upper_bound(first, records_.end(), name, above);
  return {static_cast<size_t>(first - records_.begin()), static_cast<size_t>(last - records_.begin())};
}

// Takes ownership only on success; after false the caller's pointer still holds the record. `name`
// stays valid throughout because moving the pointer leaves the record itself in place.
bool BeneLibrary::addRecord(std::unique_ptr<BeneRecord>& record, bool replace) {
  if (!record) return false;
  const std::string_view name = record->nameText();
  // Names equal byte for byte are equal folded too, so the folded range holds every candidate,
  // in library order: its first exact match is the first in the whole library.
  const auto [first, last] = foldedRange(name);
  // `last` doubles as "no exact match", since a real match lies below it.
  size_t same = last;
  for (size_t i = first; i < last && same == last; ++i) {
    if (records_[i]->nameText() == name) same = i;
  }
  if (same != last && !replace) return false;
  // Room first, so that a failure frees nothing.
  try {
    if (records_.size() == records_.capacity()) records_.reserve(std::max<size_t>(10, records_.capacity() * 2));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The old record must go before insertPosition() runs, because erasing shifts the positions
  // after it.
  if (same != last) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(same));
  // With the room reserved the insertion only moves pointers and cannot fail.
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(insertPosition(name)), std::move(record));
  return true;
}

// Given both criteria, a record must meet both, byte for byte. A name limits the search to its
// folded range; text alone scans the whole library, and neither gives -1.
int32_t BeneLibrary::findRecord(std::optional<std::string_view> name, std::optional<std::string_view> text) const {
  auto matches = [&](const BeneRecord& r) {
    if (name && r.nameText() != *name) return false;
    // A record without a bene matches no text, not even an empty one.
    if (text && (r.bene() == nullptr || *r.bene() != *text)) return false;
    return true;
  };
  if (name) {
    const auto [first, last] = foldedRange(*name);
    for (size_t i = first; i < last; ++i) {
      if (matches(*records_[i])) return static_cast<int32_t>(i);
    }
    return -1;
  }
  if (!text) return -1;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (matches(*records_[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

// A tombstone keeps the record in its slot, so indices held by views still fit; the other path
// destroys it and moves later records down.
void BeneLibrary::deleteRecord(size_t index, bool tombstone) {
  if (index >= records_.size()) return;
  if (tombstone) {
    records_[index]->setBuiltIn(false);
    records_[index]->setDeleted(1);
  } else {
    try {
      // Must precede the erase, which destroys the record whose name is read here.
      userFile_.noteRemoved(records_[index]->nameText());
    } catch (const std::bad_alloc&) {
      // The next save then keeps the record in the file: nothing is lost.
    }
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

bool BeneView::attach(BeneLibrary* library) {
  library_ = library;
  return rebuild();
}

// If memory runs out, the view keeps the indices gathered so far, still orders them, and returns
// false.
bool BeneView::rebuild() {
  indices_.clear();
  if (library_ == nullptr) return true;
  bool complete = true;
  for (size_t i = 0; i < library_->count(); ++i) {
    if (library_->record(i)->deleted() != 0) continue;
    try {
      indices_.push_back(i);
    } catch (const std::bad_alloc&) {
      complete = false;
      break;
    }
  }
  if (sortKey_ == SortKey::Shuffle) {
    shuffle();
  } else {
    sort();
  }
  return complete;
}

void BeneView::shuffle() {
  const size_t n = indices_.size();
  if (n == 0) return;
  for (int pass = 0; pass < kShufflePasses; ++pass) {
    for (size_t j = 0; j < n; ++j) std::swap(indices_[j], indices_[randomIndex(n)]);
  }
}

// Needs an attached library and a key other than Shuffle; rebuild() ensures both.
void BeneView::sort() {
  const Comparison comparison = kSortKeys[static_cast<size_t>(sortKey_)].comparison;
  const BeneLibrary& library = *library_;
  std::sort(indices_.begin(), indices_.end(),
            [&](size_t a, size_t b) { return comparison(*library.record(a), *library.record(b)) < 0; });
  if (!ascending_) std::reverse(indices_.begin(), indices_.end());
}

// Repeating the current key and direction does nothing, so it does not reshuffle either. Other
// keys are clamped: 9 becomes 4 (Type), -3 becomes 0 (Name).
void BeneView::setSort(int32_t key, bool ascending) {
  if (key == static_cast<int32_t>(sortKey_) && ascending == ascending_) return;
  sortKey_ = static_cast<SortKey>(std::clamp<int32_t>(key, 0, static_cast<int32_t>(kSortKeys.size()) - 1));
  ascending_ = ascending;
  rebuild();
}

std::string BeneView::sortLabel() const {
  std::string label(kSortKeys[static_cast<size_t>(sortKey_)].label);
  if (sortKey_ != SortKey::Shuffle) label += ascending_ ? " (Ascending)" : " (Descending)";
  return label;
}

int32_t BeneView::libraryIndex(size_t position) const {
  return position < indices_.size() ? static_cast<int32_t>(indices_[position]) : -1;
}

BeneRecord* BeneView::record(size_t position) const {
  if (library_ == nullptr || position >= indices_.size()) return nullptr;
  return library_->record(indices_[position]);
}

bool BeneView::deleteAt(size_t position) {
  if (record(position) == nullptr) return false;
  library_->deleteRecord(indices_[position], true);
  saveBeneLibrary(*library_);
  return true;
}

// One draw covers 0 to 32767, so larger counts join two draws as high and low digits: with count
// 40000, draws 2 and 100 give 65636, then index 25636. A count of 0 also returns 0, so callers
// must rule out an empty list first.
size_t randomIndex(size_t count) {
  if (count == 0) return 0;
  language::RandomGenerator& random = language::threadRandom();
  constexpr size_t kOneDraw = 32768;
  if (count <= kOneDraw) return static_cast<size_t>(random.next()) % count;
  const size_t high = static_cast<size_t>(random.next());
  const size_t low = static_cast<size_t>(random.next());
  return (high * kOneDraw + low) % count;
}

// Collects matches in view order up to the limit, so later ones have no chance, then picks one at
// random. The library still owns the result.
const BeneRecord* chooseSongBene(const BeneView& view, const std::string* fileName) {
  if (fileName == nullptr) return nullptr;
  std::vector<const BeneRecord*> hits;
  hits.reserve(kMaxSongCandidates);
  for (size_t position = 0; position < view.count() && hits.size() < kMaxSongCandidates; ++position) {
    const BeneRecord* record = view.record(position);
    if (record != nullptr && record->songAssociations().contains(*fileName)) hits.push_back(record);
  }
  if (hits.empty()) return nullptr;
  return hits[randomIndex(hits.size())];
}

bool carryAssociations(const BeneLibrary& library, std::string_view name, std::string_view text,
                       SongAssociations& live) {
  const int32_t index = library.findRecord(name, text);
  if (index < 0) return false;
  const BeneRecord* record = library.record(static_cast<size_t>(index));
  // When `live` is the record's own set, clear() would empty the source before copyFrom() could
  // read it.
  if (&record->songAssociations() == &live) return true;
  live.clear();
  live.copyFrom(record->songAssociations());
  return true;
}

}  // namespace zarno::library
