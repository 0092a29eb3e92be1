#pragma once
// The palette object of a palettised surface. Its first three fields are laid out as a system
// logical-palette record (version, count, entries), and generated code and the built-in
// evaluators read them through a plain pointer, so the layout is fixed to the byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zarno::surface {

struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t flags;
};
static_assert(sizeof(PaletteEntry) == 4);

class LogicalPalette {
 public:
  static constexpr uint16_t kVersion = 0x300;
  static constexpr int kEntryCount = 256;
  // Every entry is reserved for palette animation, so the colours of a realised palette can
  // change in place every frame.
  static constexpr uint8_t kEntryFlags = 1;
  static constexpr std::size_t kRecordBytes = 4 + 4 * kEntryCount;

  LogicalPalette() {
    for (int i = 0; i < kEntryCount; ++i) {
      const auto grey = static_cast<uint8_t>(i);
      entries[i] = {grey, grey, grey, kEntryFlags};
    }
  }
  LogicalPalette(const LogicalPalette&) = delete;
  LogicalPalette& operator=(const LogicalPalette&) = delete;

  // Out-of-range indices are ignored; the flag byte stays.
  void setEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index >= kEntryCount) return;
    entries[index].red = red;
    entries[index].green = green;
    entries[index].blue = blue;
  }

  // Writes blue, green, red into bgr[0], bgr[1], bgr[2]; false for an index out of range.
  bool getEntry(int index, uint8_t bgr[3]) const {
    if (index < 0 || index >= kEntryCount) return false;
    bgr[0] = entries[index].blue;
    bgr[1] = entries[index].green;
    bgr[2] = entries[index].red;
    return true;
  }

  // All 256 entries as red, green, blue, flags; false when `out` is shorter than 1024 bytes.
  bool copyEntries(std::span<uint8_t> out) const {
    if (out.size() < sizeof(entries)) return false;
    std::memcpy(out.data(), entries.data(), sizeof(entries));
    return true;
  }

  // The logical-palette record: version, count, then the entries.
  const uint8_t* record() const { return reinterpret_cast<const uint8_t*>(this); }

  uint16_t version = kVersion;
  uint16_t count = kEntryCount;
  std::array<PaletteEntry, kEntryCount> entries;
};

static_assert(offsetof(LogicalPalette, version) == 0);
static_assert(offsetof(LogicalPalette, count) == 2);
static_assert(offsetof(LogicalPalette, entries) == 4);
static_assert(sizeof(LogicalPalette) == LogicalPalette::kRecordBytes);

}  // namespace zarno::surface
