#include "signals/palette_source.h"

#include <cstddef>

namespace zarno::signals {
namespace {

constexpr std::size_t kEntryBytes = 4;

// The offset of entry k, or nothing when k is negative or the whole 4-byte entry is not inside a
// span of `size` bytes.
std::optional<std::size_t> entryOffset(int k, std::size_t size) {
  if (k < 0) return std::nullopt;
  const std::size_t offset = static_cast<std::size_t>(k) * kEntryBytes;
  if (size < kEntryBytes || offset > size - kEntryBytes) return std::nullopt;
  return offset;
}

}  // namespace

std::optional<RgbColor> ColorTablePalette::paletteEntry(int k) const {
  const auto offset = entryOffset(k, table_.size());
  if (!offset) return std::nullopt;
  const uint8_t* entry = table_.data() + *offset;  // blue, green, red, reserved
  return RgbColor{entry[2], entry[1], entry[0]};
}

std::optional<RgbColor> LogicalPaletteEntries::paletteEntry(int k) const {
  const auto offset = entryOffset(k, entries_.size());
  if (!offset) return std::nullopt;
  const uint8_t* entry = entries_.data() + *offset;  // red, green, blue, flags
  return RgbColor{entry[0], entry[1], entry[2]};
}

}  // namespace zarno::signals
